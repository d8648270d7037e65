#!/usr/bin/env bash
# Fuzzes the loaders (state chunks, bank and program files, program documents, sample import) with
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz-loaders.sh [seconds] [extra libFuzzer options...]
# Builds build-fuzz (clang, KESMO_SANITIZE=ON, KESMO_FUZZ=ON) when needed, writes a starting corpus
# of valid files, then runs for the given time (default 600 s) on -j3. Crashes, hangs and inputs
# over the memory limit are kept in build-fuzz/fuzz/findings.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESMO_FUZZ_BUILD:-$here/build-fuzz}"
seconds="${1:-600}"
shift || true

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
          -DKESMO_SANITIZE=ON -DKESMO_FUZZ=ON -DKESMO_BUILD_BENCH=OFF
fi

cmake --build "$build" -j3 --target kesmo_fuzz_loaders

work="$build/fuzz"
mkdir -p "$work/corpus" "$work/findings"
KESMO_FUZZ_SEEDS="$work/corpus" "$build/Tests/fuzz/kesmo_fuzz_loaders" || true

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

cd "$work/findings"
exec "$build/Tests/fuzz/kesmo_fuzz_loaders" "$work/corpus" \
     -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -malloc_limit_mb=2048 -max_len=262144 \
     -jobs=3 -workers=3 -print_final_stats=1 "$@"
