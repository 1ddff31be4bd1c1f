#!/usr/bin/env bash
# The reference tools the benchmark compares against (as root when missing).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/packages.sh"
packages=(libarchive-tools unzip time curl python3 coreutils util-linux)
install_packages "${packages[@]}"
