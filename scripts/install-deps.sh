#!/usr/bin/env bash
# The one list of Debian 12 packages this project needs, for building,
# testing, fuzzing and running. Safe to run again: it installs only what is
# missing, and refreshes the package lists only when it has to.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++-12 cmake ninja-build ccache pkg-config clang-14 lld-14
  libclang-rt-14-dev clang-format clang-tidy-14
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool openssl
  # libraries
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libboost-dev
  libsqlcipher-dev libsqlite3-dev libspeex-dev libspeexdsp-dev libxvidcore-dev
  libpulse-dev libx11-dev libxext-dev libxrandr-dev libxtst-dev libxss-dev
  libxcomposite-dev
  libxcb1-dev libxcb-randr0-dev libfontconfig-dev
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-multimedia-dev
  libgl-dev fonts-nanum dbus-daemon pulseaudio x11-xserver-utils libxfixes-dev
  # Qt's own texts (the file picker, standard buttons) in Korean
  qt6-translations-l10n
  # journeys through the real program: the accessibility bus and its Python
  # client, screenshots (xwd), the clipboard (xclip), the sealed message
  # bodies the server holds (python3-cryptography)
  at-spi2-core dbus-bin python3 python3-pyatspi gir1.2-atspi-2.0 x11-apps
  xclip python3-cryptography
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine has empty or stale lists; refresh them once before installing.
if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
