#!/usr/bin/env bash
# Installs, when missing, every Debian package the build and the tests need,
# then configures and builds Kesmo 2 with Ninja and ccache.
#   scripts/setup.sh [build-dir] [extra cmake args...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
shift || true

packages=(
    build-essential cmake ninja-build ccache pkg-config git patch
    juce-modules-source juce-tools
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxtst-dev
    libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev libcurl4-gnutls-dev
    libgtk-3-dev libwebkit2gtk-4.0-dev libjpeg-dev libpng-dev zlib1g-dev
    libflac-dev libvorbis-dev libogg-dev
    librubberband-dev lua-bitop-dev catch2 libmbedtls-dev libkissfft-dev dpkg-dev liblua5.3-dev
    libbenchmark-dev
    xvfb xauth x11-utils xdotool jackd2
    fonts-dejavu-core fonts-roboto-unhinted fonts-font-awesome
    flac sox sndfile-programs midicsv unzip libxml2-utils python3-scipy python3-numpy clang-format
    zam-plugins
    fst-dev dpf-plugins-vst iem-plugin-suite-vst amsynth zynaddsubfx-vst dragonfly-reverb-vst valgrind
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    # jackd2 asks about real-time priority; answer it without a terminal.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo_cmd debconf-set-selections 2>/dev/null || true
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Configuring fetches the Debian source packages the program builds in (scripts/fetch-debian-sources.sh,
# with apt-get source and dpkg-source) into .deps, once per checkout.
jobs="$(nproc)"
# Paths inside the checkout are hashed relative to it, so a clone in another folder reuses the
# compiler cache.
export CCACHE_BASEDIR="$here"
cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"
cmake --build "$build" -j "$jobs"
