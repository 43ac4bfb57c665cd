#!/usr/bin/env bash
# Builds Tolvane and its Debian package with CPack (dependencies from
# dpkg-shlibdeps, no maintainer scripts): build/package/tolvane_<version>_<arch>.deb.
# Install it with: sudo apt install ./build/package/tolvane_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
rm -f build/package/*.deb
cpack -G DEB --config build/CPackConfig.cmake -B build/package
ls build/package/*.deb
