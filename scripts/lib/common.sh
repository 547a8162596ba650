# Shell functions the scripts share. Sourced, never run:
#
#   . "$(dirname "$0")/lib/common.sh"       from scripts/
#   . "$(dirname "$0")/../lib/common.sh"    from scripts/deps, scripts/suites
#
# It sets no shell options: each script sets its own (set -euo pipefail).

# Runs COMMAND as root: directly when this is root, through sudo otherwise.
as_root() {  # COMMAND...
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}
