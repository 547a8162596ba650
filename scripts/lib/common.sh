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

# Runs `apt-get COMMAND ARGUMENT...` for a COMMAND that fetches into the
# current folder (source, download). As root, apt fetches as its
# unprivileged user _apt, who cannot write everywhere, and falls back to root
# with a warning: root is asked for from the start.
apt_fetch() {  # COMMAND ARGUMENT...
    local opts=(-q)
    [ "$(id -u)" = 0 ] && opts+=(-o APT::Sandbox::User=root)
    apt-get "$1" "${opts[@]}" "${@:2}"
}

# Records a failed check and goes on: prints "FAIL MESSAGE" and sets
# failed=1. A script that uses it sets failed=0 first and ends with
# `exit $failed`.
fail() {  # MESSAGE...
    echo "FAIL $*"
    failed=1
}

# Whether every PATH under DIR is a file that is not empty: whether a build
# step's results are all there.
has_files() {  # DIR PATH...
    local dir=$1 path
    for path in "${@:2}"; do
        [ -s "$dir/$path" ] || return 1
    done
}

# Exits with status 2 and a message unless ARCH names a Windows
# architecture: i686 or x86_64.
check_windows_arch() {  # ARCH
    case $1 in
        i686 | x86_64) ;;
        *) echo "$0: unknown architecture $1" >&2; exit 2 ;;
    esac
}

# Reads the arguments "OUTDIR [i686|x86_64]" of a script that builds for
# Windows into $outdir and $arch (i686 when not given); exits with status 2
# and the usage on any others.
read_outdir_arch() {  # ARGUMENT...
    if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$1" ]; then
        echo "usage: $0 OUTDIR [i686|x86_64]" >&2
        exit 2
    fi
    outdir=$1
    arch=${2:-i686}
    check_windows_arch "$arch"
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
