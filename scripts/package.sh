#!/usr/bin/env bash
# Builds the Debian package of Songwarden: installs what is missing, builds the optimised tree in
# build/, packs it with CPack into build/package/ and checks the package with lintian.
#   bash scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-release.sh
rm -rf build/package
cpack --config build/CPackConfig.cmake -G DEB -B build/package >/dev/null
deb=$(ls build/package/tunehaul_*.deb)
# Errors fail the build; warnings are printed.
lintian --fail-on error "$deb"
echo "package: $deb"
