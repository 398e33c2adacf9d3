#!/usr/bin/env bash
# The man page renders without warnings, has the sections a reader looks for,
# and names every option that the tool's --help lists.
# Usage: man_page_test.sh PROGRAM MAN_PAGE
set -euo pipefail
program="$1"
page="$2"

rendered="$(mktemp)"
warnings="$(mktemp)"
trap 'rm -f "$rendered" "$warnings"' EXIT
MANWIDTH=100 man --warnings -l -P cat "$page" >"$rendered" 2>"$warnings"
if [ -s "$warnings" ]; then
    echo "man reports problems in $page:" >&2
    cat "$warnings" >&2
    exit 1
fi

failed=0
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "FILE FORMATS" "SCALED RESIDUAL" EXAMPLES; do
    if ! grep -q "^$section\$" "$rendered"; then
        echo "the man page has no section $section" >&2
        failed=1
    fi
done

# Options are the words starting with - at the start of an option line of
# --help, and the words after a comma there (as in "--help, --version").
mapfile -t options < <("$program" --help |
    grep -oE '^ +-[-a-zA-Z]+(, -[-a-zA-Z]+)*' | tr ',' '\n' | tr -d ' ' | sort -u)
if [ ${#options[@]} -lt 5 ]; then
    echo "found only ${#options[@]} options in --help: ${options[*]}" >&2
    exit 1
fi
for option in "${options[@]}"; do
    # man renders a hyphen as - or as U+2010 when it breaks a word.
    if ! grep -qE -- "(^|[^-[:alnum:]])${option}([^-[:alnum:]]|\$)" "$rendered"; then
        echo "the man page does not list $option" >&2
        failed=1
    fi
done
if [ "$failed" -eq 0 ]; then
    echo "man page: renders, ${#options[@]} options of --help listed: ${options[*]}"
fi
exit "$failed"
