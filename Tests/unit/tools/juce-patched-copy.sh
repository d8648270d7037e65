#!/usr/bin/env bash
# When configuring makes the patched copy of JUCE's modules again: a fake module and a patch of it
# are copied and patched; configuring again with nothing changed keeps the copy as it is; a new
# revision of the module's sources (a changed file, JUCE's version the same) is copied again.
#   juce-patched-copy.sh <path of JucePatchedCopy.cmake>
set -euo pipefail
functions="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

mkdir -p "$work/modules/juce_fake/native" "$work/patches"
printf 'int answer() { return 41; }\n' >"$work/modules/juce_fake/juce_fake.cpp"
printf '#define FAKE_REVISION 1\n' >"$work/modules/juce_fake/native/juce_fake_native.h"
cat >"$work/patches/juce_fake-answer.patch" <<'END'
--- a/juce_fake/juce_fake.cpp
+++ b/juce_fake/juce_fake.cpp
@@ -1 +1 @@
-int answer() { return 41; }
+int answer() { return 42; }
END
cat >"$work/driver.cmake" <<END
include("$functions")
kesmo_make_patched_juce_copy("$work/modules" "$work/copy" modules "$work/patches/juce_fake-answer.patch")
message(STATUS "modules: \${modules}")
END

configure() { cmake -P "$work/driver.cmake" >"$work/out.txt" 2>&1 || { cat "$work/out.txt"; fail "configure"; }; }

configure
grep -q "modules: juce_fake" "$work/out.txt" || fail "the copied modules are not listed: $(cat "$work/out.txt")"
grep -q "return 42" "$work/copy/juce_fake/juce_fake.cpp" || fail "the copy is not patched"
grep -q "FAKE_REVISION 1" "$work/copy/juce_fake/native/juce_fake_native.h" || fail "the copy lacks a module file"

# Nothing changed: the copy stays (a file left in it survives).
touch "$work/copy/juce_fake/kept"
configure
[ -e "$work/copy/juce_fake/kept" ] || fail "the copy was made again with nothing changed"

# A new revision of the installed sources: one file changed, nothing else.
printf '#define FAKE_REVISION 2\n' >"$work/modules/juce_fake/native/juce_fake_native.h"
configure
grep -q "FAKE_REVISION 2" "$work/copy/juce_fake/native/juce_fake_native.h" \
    || fail "the copy kept the old revision of a changed source file"
grep -q "return 42" "$work/copy/juce_fake/juce_fake.cpp" || fail "the new copy is not patched"
[ ! -e "$work/copy/juce_fake/kept" ] || fail "the old copy was not removed"

if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "patched copy: made, kept, and made again for a changed source"
