#!/usr/bin/env bash
# Writes a help2man include file with a COMMANDS section: each subcommand
# that `PROGRAM --help` lists, with its own --help text, so the man page
# shows every command's options as the option parser has them.
#   man-commands.sh PROGRAM > commands.h2m     (nothing for a program without subcommands)
set -euo pipefail
program=$1
# The program's first run writes its state; keep that out of the user's.
export KV_STATE_DIR
KV_STATE_DIR=$(mktemp -d)
trap 'rm -rf "$KV_STATE_DIR"' EXIT
commands=$("$program" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF {print $1}')
[ -n "$commands" ] || exit 0
name=$(basename "$program")
echo "[commands]"
subcommands() {
  sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF {print $1}'
}
section() {
  echo ".SS \"$name $*\""
  echo ".nf"
  # roff: a backslash is \e, and a line may not start with a dot or quote.
  "$program" "$@" --help | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
  echo ".fi"
}
for command in $commands; do
  section "$command"
  # A command of commands (offset find): each of them too.
  for sub in $("$program" "$command" --help | subcommands); do
    section "$command" "$sub"
  done
done
