#!/usr/bin/env bash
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

# Fails, naming the first TOOL that is not on the PATH, unless all are.
need_tools() {  # TOOL...
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "$0: $tool is missing; run scripts/setup.sh all" >&2
            exit 1
        fi
    done
}

# Makes the folder DIR when it is missing and prints its absolute path.
absolute_dir() {  # DIR
    (mkdir -p "$1" && cd "$1" && pwd)
}

# Makes a new scratch folder, $work (mktemp -d, from TEMPLATE when given),
# removed when the script exits.
make_work_dir() {  # [TEMPLATE]
    work=$(mktemp -d "$@")
    trap 'rm -rf "$work"' EXIT
}

# The kernel's table of interpreters for binary formats.
binfmt_misc=/proc/sys/fs/binfmt_misc

# Registers the user-mode emulator /usr/bin/NAME (package qemu-user) with
# binfmt_misc, under NAME, for the ELF files whose header matches MAGIC where
# MASK has bits set; KIND names those programs in the message when the
# emulator is missing. An entry already there is enabled again. The F flag
# opens the interpreter now, so the entry also serves programs in a chroot.
register_qemu() {  # NAME MAGIC MASK KIND
    local qemu=/usr/bin/$1
    if [ ! -x "$qemu" ]; then
        echo "$0: $qemu is missing (package qemu-user): cannot run $4 programs" >&2
        return 1
    fi
    if [ ! -f "$binfmt_misc/status" ]; then
        as_root mount binfmt_misc -t binfmt_misc "$binfmt_misc" || return 1
    fi
    if [ -f "$binfmt_misc/$1" ]; then
        echo 1 | as_root tee "$binfmt_misc/$1" > /dev/null
    else
        printf ':%s:M::%s:%s:%s:F\n' "$1" "$2" "$3" "$qemu" |
            as_root tee "$binfmt_misc/register" > /dev/null
    fi
}
