#!/usr/bin/env bash
# The vantaro man page shows every command with every option its --help
# shows, and says what the state folder holds.
#   man_page_test.sh VANTARO MAN_PAGE
set -uo pipefail
vantaro=$1
page=$(MANWIDTH=200 man -l "$2" 2>/dev/null | col -b)
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
fail=0
commands=$(KV_STATE_DIR=$state "$vantaro" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF {print $1}')
[ -n "$commands" ] || { echo "vantaro --help lists no commands"; exit 1; }
check_command() {
  grep -q "vantaro $*" <<<"$page" || { echo "the page has no section for '$*'"; fail=1; }
  for option in $(KV_STATE_DIR=$state "$vantaro" "$@" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$page" || { echo "the page lacks '$* $option'"; fail=1; }
  done
}
for command in $commands; do
  check_command "$command"
  # A command of commands (offset find): each of them too.
  for sub in $(KV_STATE_DIR=$state "$vantaro" "$command" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF {print $1}'); do
    check_command "$command" "$sub"
  done
done
grep -q 'KV_STATE_DIR' <<<"$page" || { echo "the page does not name KV_STATE_DIR"; fail=1; }
grep -q 'vantaro-TIME-PID.log' <<<"$page" || { echo "the page does not name the run logs of the state folder"; fail=1; }
[ $fail -eq 0 ] && echo ok
exit $fail
