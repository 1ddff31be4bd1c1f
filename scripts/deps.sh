#!/usr/bin/env bash
# Installs the Debian packages that building and testing need (as root).
# Skips apt entirely when everything is already there.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"
packages=(
  build-essential cmake git pkg-config
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  wine wine64 xvfb x11-utils imagemagick xauth xdotool
  nlohmann-json3-dev zlib1g-dev libcurl4-openssl-dev libssl-dev
  googletest libgtest-dev libgmock-dev python3 python3-cryptography
  clang-19 libclang-rt-19-dev llvm-19
)
install_packages "${packages[@]}"
