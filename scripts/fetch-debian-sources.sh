#!/usr/bin/env bash
# Fetches Debian source packages with the package tools and unpacks each, Debian's patches applied,
# into <folder>/<package>. The program builds its own copies of the libraries a host process could
# otherwise capture (Lua 5.1, KISS FFT) from them: see kesmo_lua and kesmo_kissfft in CMakeLists.txt.
#   scripts/fetch-debian-sources.sh <folder> <source package>...
# A package already unpacked there is not fetched again. apt works on an index of its own, in a
# temporary folder, so the system's package lists and sources stay as they are; the files are checked
# against the signed index as for any apt download.
set -euo pipefail
dest="$1"
shift

missing=()
for package in "$@"; do
    [ -f "$dest/$package/debian/changelog" ] || missing+=("$package")
done
[ ${#missing[@]} -gt 0 ] || exit 0

suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
mkdir -p "$dest"
work="$(mktemp -d "$dest/.fetch-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main" \
    >"$work/sources.list"

apt_options=(-q -o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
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
