#!/usr/bin/env bash
# Tests the packages that users install, from the trees scripts/test.sh built:
#   the .deb of build/: lintian, then installed with apt into a fresh
#   Debian 12 and used there (scripts/test-deb.sh);
#   the Windows zip of build-windows64/, unpacked and used under 64-bit Wine;
#   the Windows zip of build-windows/, its contents (scripts/test-windows-zip.sh).
# The 32-bit zip runs under Wine with the same script given a working 32-bit
# Wine in the environment: scripts/test-windows-zip.sh build-windows i686
# (with WINELOADER, WINESERVER and what they need exported; WINEPREFIX too
# when a booted prefix with its server up is to be reused).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

echo "== Packages: the .deb in a fresh Debian 12"
bash scripts/test-deb.sh build

echo "== Packages: the 64-bit Windows zip under Wine"
bash scripts/test-windows-zip.sh build-windows64 x86_64

echo "== Packages: the 32-bit Windows zip, its contents (not run here)"
bash scripts/test-windows-zip.sh build-windows i686 contents
