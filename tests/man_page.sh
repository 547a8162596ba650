#!/usr/bin/env bash
# The manual page renders without a warning from groff (-ww: all of them),
# and no line of an alternating font macro (.BR, .IR, ...) runs two words
# together: such a macro joins its arguments without spaces, so an
# argument that ends in a letter or digit followed by one that starts with
# one is text written where a quoted argument was meant.
#   tests/man_page.sh [PAGE]
set -euo pipefail
page=${1:-$(cd "$(dirname "$0")/.." && pwd)/docs/zemblor.1}
failed=0

warnings=$(LC_ALL=C groff -man -ww -z "$page" 2>&1) || true
if [ -n "$warnings" ]; then
    echo "FAIL groff warns:"; echo "$warnings"; failed=1
fi

run_together=$(awk '
    # The arguments of a macro line as groff splits them: at blanks, outside
    # double quotes.
    /^\.(BR|RB|IR|RI|BI|IB) / {
        line = substr($0, 5); n = 0; arg = ""; quoted = 0; have = 0
        for (i = 1; i <= length(line); i++) {
            c = substr(line, i, 1)
            if (c == "\"") { quoted = !quoted; have = 1; continue }
            if (c == " " && !quoted) { if (have) args[++n] = arg; arg = ""; have = 0; continue }
            arg = arg c; have = 1
        }
        if (have) args[++n] = arg
        for (k = 1; k < n; k++) {
            if (args[k] ~ /[A-Za-z0-9]$/ && args[k + 1] ~ /^[A-Za-z0-9]/) {
                print FILENAME ":" NR ": " $0; break
            }
        }
    }' "$page")
if [ -n "$run_together" ]; then
    echo "FAIL words run together:"; echo "$run_together"; failed=1
fi
[ "$failed" = 0 ] && echo "PASS $page renders without warnings"
exit $failed
