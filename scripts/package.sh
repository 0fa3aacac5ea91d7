#!/usr/bin/env bash
# Builds the Debian package of the messenger from the release preset:
# build/release/voreltalk_<version>_<arch>.deb, which holds the messenger,
# Tesmond and the template tool (/usr/bin), the messenger's modules
# (/usr/lib/<multiarch>/voreltalk), its data (/usr/share/voreltalk), libhalvex
# with its C header and pkg-config file, the desktop entry, the icon and the
# AppStream entry. Its dependencies are worked out from the binaries
# (cmake/VorelPackage.cmake). Install it with
#   sudo apt install ./build/release/voreltalk_*.deb
#
#   bash scripts/package.sh            install the build's packages, then build
#   bash scripts/package.sh --no-deps  skip the package installation
#
# JOBS sets the number of parallel compiles (default: the processors).
set -euo pipefail
cd "$(dirname "$0")/.."

deps=1
for a in "$@"; do
  case "$a" in
    --no-deps) deps=0 ;;
    *) echo "unknown option: $a" >&2; exit 2 ;;
  esac
done

if [ "$deps" = 1 ]; then
  bash scripts/install-deps.sh
  # What cpack needs beside the build: dpkg-shlibdeps (dpkg-dev) and file.
  missing=()
  for p in dpkg-dev file; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

# A package installs under /usr (which also puts the libraries in the
# multiarch folder and the settings folder in /etc).
cmake --preset release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
# What the package installs, and the program that names the libraries the
# messenger opens at run time (for their dependencies).
cmake --build --preset release -j "${JOBS:-$(nproc)}" --target voreltalk tesmond template_cipher \
  halvex halvex_proppage voreltalk_runtime_libs
rm -f build/release/voreltalk_*.deb
(cd build/release && cpack -G DEB)
ls -l build/release/voreltalk_*.deb
