#!/usr/bin/env bash
# Runs the README's worked example as written: the shell session of its
# section "A worked example", where each "$ " line is a command and the
# lines below it are what the command prints ("..." stands for any number of
# lines), in a copy of examples/, with zemblor installed from the build tree
# (cmake --install into a temporary prefix) first on the PATH.
#   tests/readme_example.sh BUILD-TREE
set -euo pipefail
export LC_ALL=C
source_dir=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/zemblor-readme-XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake --install "$tree" --prefix "$work/prefix" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log"; exit 1; }
mkdir "$work/repo"
cp -R "$source_dir/examples" "$work/repo/"

# The session: the first sh block of the section.
awk '/^## A worked example/ { section = 1 }
     section && /^```sh$/ { block = 1; next }
     block && /^```$/ { exit }
     block { print }' "$source_dir/README.md" > "$work/session"
grep -q '^\$ ' "$work/session" || { echo "FAIL README.md's worked example has no session"; exit 1; }

# Whether the lines of file $2 are those of file $1, where a line "..."
# (at most one) stands for any number of lines.
matches() {
    local -a want got
    local i dots=-1
    mapfile -t want < "$1"
    mapfile -t got < "$2"
    for i in "${!want[@]}"; do
        [ "${want[$i]}" = ... ] && dots=$i
    done
    if [ "$dots" -lt 0 ]; then
        [ "${#want[@]}" = "${#got[@]}" ] || return 1
        dots=${#want[@]}
    fi
    local after=$(( ${#want[@]} - dots - 1 ))
    [ "$after" -lt 0 ] && after=0
    [ "${#got[@]}" -ge $(( dots + after )) ] || return 1
    for (( i = 0; i < dots; i++ )); do
        [ "${want[$i]}" = "${got[$i]}" ] || return 1
    done
    for (( i = 1; i <= after; i++ )); do
        [ "${want[${#want[@]} - i]}" = "${got[${#got[@]} - i]}" ] || return 1
    done
}

failed=0
cwd=$work/repo
# Runs one command of the session and compares what it printed.
check() {  # COMMAND EXPECTED-FILE
    local status=0
    if [[ $1 == "cd "* ]]; then
        cwd=$(cd "$cwd" && cd "${1#cd }" && pwd) || status=$?
        : > "$work/got"
    else
        (cd "$cwd" && PATH="$work/prefix/bin:$PATH" bash -c "$1") > "$work/raw" 2>&1 || status=$?
        tr -d '\r' < "$work/raw" > "$work/got"
    fi
    if [ "$status" != 0 ]; then
        echo "FAIL \$ $1: exit status $status"; cat "$work/got"; failed=1
    elif ! matches "$2" "$work/got"; then
        echo "FAIL \$ $1 printed:"; cat "$work/got"; echo "where README.md shows:"; cat "$2"; failed=1
    else
        echo "ok \$ $1"
    fi
}

command=
while IFS= read -r line; do
    if [[ $line == '$ '* ]]; then
        [ -n "$command" ] && check "$command" "$work/want"
        command=${line#\$ }
        : > "$work/want"
    else
        printf '%s\n' "$line" >> "$work/want"
    fi
done < "$work/session"
check "$command" "$work/want"
[ "$failed" = 0 ] && echo "PASS README.md's worked example"
exit $failed
