#!/usr/bin/env bash
# Fuzzes the loaders with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer: state
# chunks, bank and program files, program documents, sample import, program import through a format
# script, sampling option presets, themes, Lua's xml binding, Settings.xml and the sample preview.
#   scripts/fuzz-loaders.sh [seconds] [extra libFuzzer options...]
# KESMO_FUZZ_READER=<reader> fuzzes one entry point alone, with a corpus and findings of its own
# (bank-state, bank-file, program-chunk, program-document, sample, format-import, preset, theme,
# lua-xml, settings, preview); without it the first byte of each input chooses. KESMO_FUZZ_JOBS sets
# the build jobs and fuzzing workers (default 3). KESMO_FUZZ_FORMAT_SCRIPTS names a folder of format
# scripts that program imports are also fuzzed through (default Tests/fuzz/formats; empty for none).
# Builds build-fuzz (clang, KESMO_SANITIZE=ON, KESMO_FUZZ=ON) when needed, writes a starting corpus
# of valid files, then runs for the given time (default 600 s). Crashes, hangs and inputs over the
# memory limit are kept in build-fuzz/fuzz/findings (findings-<reader> for one reader).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESMO_FUZZ_BUILD:-$here/build-fuzz}"
jobs="${KESMO_FUZZ_JOBS:-3}"
seconds="${1:-600}"
shift || true

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
          -DKESMO_SANITIZE=ON -DKESMO_FUZZ=ON -DKESMO_BUILD_BENCH=OFF
fi

cmake --build "$build" -j"$jobs" --target kesmo_fuzz_loaders

export KESMO_FUZZ_FORMAT_SCRIPTS="${KESMO_FUZZ_FORMAT_SCRIPTS-$here/Tests/fuzz/formats}"
[ -n "$KESMO_FUZZ_FORMAT_SCRIPTS" ] || unset KESMO_FUZZ_FORMAT_SCRIPTS

work="$build/fuzz"
suffix="${KESMO_FUZZ_READER:+-$KESMO_FUZZ_READER}"
corpus="$work/corpus$suffix"
findings="$work/findings$suffix"
mkdir -p "$corpus" "$findings"
KESMO_FUZZ_SEEDS="$corpus" "$build/Tests/fuzz/kesmo_fuzz_loaders" || true

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

cd "$findings"
exec "$build/Tests/fuzz/kesmo_fuzz_loaders" "$corpus" \
     -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -malloc_limit_mb=2048 -max_len=262144 \
     -jobs="$jobs" -workers="$jobs" -print_final_stats=1 "$@"
