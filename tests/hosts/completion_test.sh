#!/usr/bin/env bash
# The bash completion of vantaro: it offers every option `vantaro --help`
# shows, and completes commands, options and fixed values.
#   completion_test.sh VANTARO COMPLETION_FILE
set -euo pipefail
vantaro=$1
source "$2"
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _vantaro
  echo "${COMPREPLY[*]:-}"
}
expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  [ "$got" = "$want" ] || { echo "completing '$*': got '$got', want '$want'"; exit 1; }
}

# Every option each command's --help shows is offered for that command.
missing=0
for command in $_vantaro_commands; do
  offered=" ${_vantaro_options[$command]} "
  for option in $(KV_STATE_DIR=$(mktemp -d) "$vantaro" "$command" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    [[ $offered == *" $option "* ]] || { echo "the completion of '$command' lacks $option"; missing=1; }
  done
done
# A command of commands: each of its own with its options.
for option in $(KV_STATE_DIR=$(mktemp -d) "$vantaro" offset find --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
  [[ " ${_vantaro_options[offset-find]} " == *" $option "* ]] || { echo "the completion of 'offset find' lacks $option"; missing=1; }
done
[ $missing -eq 0 ]

# The commands are the ones `vantaro --help` lists, and only those.
listed=$(KV_STATE_DIR=$(mktemp -d) "$vantaro" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF {print $1}' | sort | tr '\n' ' ')
offered=$(printf '%s\n' $_vantaro_commands | sort | tr '\n' ' ')
[ "$listed" = "$offered" ] || { echo "commands offered: $offered; vantaro --help lists: $listed"; exit 1; }
expect "drives toc id rip cddb eject log verify-log offset analyze --help --version" vantaro ""
expect "find" vantaro offset f
expect "--track" vantaro offset find --t
expect "--preset" vantaro rip --p
expect "PLAY BURST SYNCH SECURE PARANOID" vantaro rip --preset ""
expect "stop silence" vantaro rip --on-error s
expect "success" vantaro rip --eject su
expect "" vantaro rip --speed ""
expect "No Normal Extended" vantaro log ""
expect "--help --drive" vantaro eject ""
expect "--keep-partial" vantaro rip --overwrite --k

# A cue sheet's path after cue:, whether or not ':' breaks words.
sheets=$(mktemp -d)
touch "$sheets/disc one.cue" "$sheets/other.cue"
expect "cue:$sheets/disc one.cue" vantaro rip --drive "cue:$sheets/disc"
expect "$sheets/other.cue" vantaro toc --drive cue : "$sheets/oth"
rm -r "$sheets"
echo ok
