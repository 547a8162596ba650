#!/usr/bin/env bash
# Tests the packages that users install, from the trees scripts/test.sh built:
#   the .deb of build/ (lintian, then installed with apt into a fresh
#   Debian 12 and used there: scripts/test-deb.sh);
#   the Windows zips of build-windows64/ (64-bit Wine) and build-windows/
#   (32-bit Wine where this kernel runs 32-bit programs; else its contents
#   only): scripts/test-windows-zip.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

echo "== Packages: the .deb in a fresh Debian 12"
bash scripts/test-deb.sh build

echo "== Packages: the 64-bit Windows zip under Wine"
bash scripts/test-windows-zip.sh build-windows64 x86_64

probe=$(mktemp /tmp/zemblor-probe-XXXXXX)
printf 'int main(void) { return 0; }\n' | gcc -m32 -x c -o "$probe" -
if "$probe" 2>/dev/null; then
    echo "== Packages: the 32-bit Windows zip under Wine"
    bash scripts/test-windows-zip.sh build-windows i686
else
    echo "== Packages: the 32-bit Windows zip, its contents only: this kernel cannot run 32-bit Wine"
    bash scripts/test-windows-zip.sh build-windows i686 contents
fi
rm -f "$probe"
