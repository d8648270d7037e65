#!/usr/bin/env bash
# Fetches Debian source packages with the package tools and unpacks each, Debian's patches applied,
# into <folder>/<package>. The program builds its own copies of the libraries a host process could
# otherwise capture (Lua 5.1, KISS FFT) from them: see kesmo_lua and kesmo_kissfft in CMakeLists.txt.
#   scripts/fetch-debian-sources.sh <folder> <source package>...
#   scripts/fetch-debian-sources.sh --source-entry   (prints the source entry it would use)
# The sources come from the machine's own Debian archive: the first `deb` entry of its apt
# configuration that serves this system's suite and `main`, as apt itself reads that configuration
# (sources.list and sources.list.d, one-line and deb822 files, disabled entries and other files left
# out), taken as a `deb-src` entry with its options (its key among them).
# A package already unpacked there is not fetched again. apt works on an index of its own, in a
# temporary folder, so the system's package lists and sources stay as they are; the files are checked
# against the signed index as for any apt download.
set -euo pipefail

suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"

# Prints the archive's entry as a deb-src entry for this suite and main, in the form of its file:
# "list" then one line, or "sources" then a deb822 stanza.
source_entry() {
    local found file index
    found="$(apt-get indextargets --no-release-info --format '$(TARGET_OF) $(RELEASE) $(COMPONENT) $(SOURCESENTRY)' |
        awk -v suite="$suite" '$1 == "deb" && $2 == suite && $3 == "main" { print $4; exit }')"

    if [ -z "$suite" ] || [ -z "$found" ]; then
        echo "fetch-debian-sources: the apt configuration has no deb entry for '$suite' with main" >&2
        return 1
    fi

    # apt names the entry by its file and its line (one-line form) or its stanza (deb822 form).
    file="${found%:*}"
    index="${found##*:}"

    case "$file" in
        *.sources)
            echo sources
            # Stanzas are separated by blank lines; comment lines belong to none. The entry keeps
            # every field but its types, suites and components (continuation lines included).
            awk -v index_="$index" -v suite="$suite" '
                /^[[:space:]]*#/ { next }
                /^[[:space:]]*$/ { if (open) { open = 0 }; next }
                !open { open = 1; ++stanza }
                stanza != index_ { next }
                /^[^[:space:]]/ { skip = tolower($0) ~ /^(types|suites|components):/ }
                !skip { print }
                END { print "Types: deb-src"; print "Suites: " suite; print "Components: main" }' "$file"
            ;;
        *)
            echo list
            sed -n "${index}p" "$file" | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /'
            ;;
    esac
}

if [ "${1:-}" = "--source-entry" ]; then
    source_entry
    exit
fi

dest="$1"
shift

missing=()
for package in "$@"; do
    [ -f "$dest/$package/debian/changelog" ] || missing+=("$package")
done
[ ${#missing[@]} -gt 0 ] || exit 0

entry="$(source_entry)"
mkdir -p "$dest"
work="$(mktemp -d "$dest/.fetch-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts"
: >"$work/sources.list"
# The first line names the form, the rest is the entry.
echo "$entry" | tail -n +2 >"$work/parts/archive.${entry%%$'\n'*}"

apt_options=(-q -o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts="$work/parts"
             -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o Debug::NoLocking=1)
# As root apt hands the download to its own user, who cannot write in this folder.
[ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)

apt-get "${apt_options[@]}" update
(cd "$work" && apt-get "${apt_options[@]}" source --download-only "${missing[@]}")

for package in "${missing[@]}"; do
    dsc="$(ls "$work/${package}"_*.dsc)"
    dpkg-source -q -x "$dsc" "$work/$package"
    # Another build may have unpacked it meanwhile: either copy will do.
    mv -T "$work/$package" "$dest/$package" 2>/dev/null || [ -f "$dest/$package/debian/changelog" ]
    echo "fetch-debian-sources: $(basename "$dsc" .dsc) unpacked in $dest/$package"
done
