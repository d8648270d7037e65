#!/usr/bin/env bash
# Which entry of an apt configuration scripts/fetch-debian-sources.sh takes as the machine's Debian
# archive: sample configurations (one-line and deb822 files, disabled entries, other suites and
# components, files apt does not read) are given to apt through APT_CONFIG, and the entry printed is
# compared with the one expected.
#   fetch-debian-sources-entry.sh <path of fetch-debian-sources.sh>
set -euo pipefail
script="$1"
suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# Runs the script on the configuration in $work/<name> and compares what it prints (and whether it
# succeeds) with the expected text.
check() {
    local name="$1" expected="$2" actual status=0
    printf 'Dir::Etc::SourceList "%s";\nDir::Etc::SourceParts "%s";\n' \
        "$work/$name/sources.list" "$work/$name/sources.list.d" >"$work/$name/apt.conf"
    actual="$(APT_CONFIG="$work/$name/apt.conf" "$script" --source-entry 2>&1)" || status=$?

    if [ -z "$expected" ]; then
        if [ "$status" -eq 0 ] || [[ "$actual" != *"no deb entry for '$suite' with main"* ]]; then
            echo "FAILED: $name: expected a refusal, got ($status):"
            echo "$actual"
            failures=$((failures + 1))
        fi
    elif [ "$status" -ne 0 ] || [ "$actual" != "$expected" ]; then
        echo "FAILED: $name: expected"
        echo "$expected"
        echo "got ($status):"
        echo "$actual"
        failures=$((failures + 1))
    fi
}

config() {
    mkdir -p "$work/$1/sources.list.d"
    : >"$work/$1/sources.list"
}

# One-line entries: comments, another suite, a deb-src entry and an entry without main come before
# the one that serves the suite and main; its options stay with it.
config one-line
cat >"$work/one-line/sources.list" <<END
# deb file:/srv/commented $suite main
deb file:/srv/other-suite other-$suite main
deb-src file:/srv/sources-only $suite main
deb file:/srv/contrib-only $suite contrib
deb [ arch=amd64 signed-by=/usr/share/keyrings/mirror.gpg ] file:/srv/mirror/ $suite contrib main
deb file:/srv/later $suite main
END
check one-line "list
deb-src [ arch=amd64 signed-by=/usr/share/keyrings/mirror.gpg ] file:/srv/mirror/ $suite contrib main"

# deb822: a comment paragraph, a disabled stanza, then the entry with a key written out over several
# lines; a file apt does not read, and an updates suite, are passed over.
config deb822
echo "deb file:/srv/disabled $suite main" >"$work/deb822/sources.list.d/farm.list.disabled-by-farm"
cat >"$work/deb822/sources.list.d/debian.sources" <<END
# The machine's archive

Types: deb
URIs: file:/srv/switched-off
Suites: $suite
Components: main
Enabled: no

Types: deb deb-src
# the local mirror
URIs: file:/srv/local
suites: $suite-updates $suite
Components: main contrib
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 -----END PGP PUBLIC KEY BLOCK-----
END
check deb822 "sources
URIs: file:/srv/local
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 -----END PGP PUBLIC KEY BLOCK-----
Types: deb-src
Suites: $suite
Components: main"

# Nothing serves the suite and main: refused with a message.
config none
echo "deb file:/srv/contrib-only $suite contrib" >"$work/none/sources.list"
echo "deb file:/srv/disabled $suite main" >"$work/none/sources.list.d/other.list.disabled-by-farm"
check none ""

[ "$failures" -eq 0 ] && echo "fetch-debian-sources entries: all passed"
exit "$failures"
