#!/usr/bin/env bash
# The generated completions: each file parsed by its shell (zsh and fish where
# installed), and words completed as a person types them, in bash and fish.
# Arguments: the bash, zsh and fish files.
set -uo pipefail
bash_file=$1 zsh_file=$2 fish_file=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

bash -n "$bash_file" || fail "bash cannot parse $bash_file"
if command -v zsh >/dev/null; then
  zsh -n "$zsh_file" || fail "zsh cannot parse $zsh_file"
else
  echo "zsh is not installed: its file is not parsed"
fi
if command -v fish >/dev/null; then
  fish -n "$fish_file" || fail "fish cannot parse $fish_file"
else
  echo "fish is not installed: its file is not parsed"
fi

files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
touch "$files/plan-hall2.csv" "$files/plan-hall3.csv" "$files/other.txt"

# shellcheck source=/dev/null
source "$bash_file"
# Completes the last of the words (an empty last word: a new word begun) and
# prints the candidates sorted, space-separated.
bash_complete() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _ombrel_cli
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

check() {
  local want=$1 got
  shift
  got=$(bash_complete "$@")
  [[ $got == "$want" ]] || fail "bash: '$*' completes to '$got', not '$want'"
}
check "discover" ombrel-cli disc
check "set-mac set-params" ombrel-cli set-
check "--version" ombrel-cli --v
check "--format" ombrel-cli discover --f
check "--dry-run" ombrel-cli apply --d
check "json" ombrel-cli discover --format j
check "csv" ombrel-cli discover -format c
check "csv" ombrel-cli discover --format = c
check "csv json table" ombrel-cli discover --format ""
check "json table" ombrel-cli diff --format ""
check "tcp-client tcp-server" ombrel-cli set-params --target 198.18.1.10 --mode tcp
check "even odd" ombrel-cli set-params --parity ""
check "" ombrel-cli set-params --timeout ""
check "set-mac set-params" ombrel-cli help set
check "$files/plan-hall2.csv $files/plan-hall3.csv" ombrel-cli apply --plan "$files/plan"
check "$files/plan-hall2.csv $files/plan-hall3.csv" ombrel-cli diff "$files/plan"
check "--force --format" ombrel-cli set-mac --target 198.18.1.10 --fo
check "--force" ombrel-cli set-mac --target 198.18.1.10 --forc
check "json text" ombrel-cli apply --format ""
check "ip mac" ombrel-cli discover --sort ""
check "hex" ombrel-cli discover --mac-format h
check "ip,mac" ombrel-cli discover --columns ip,ma
check "lo" ombrel-cli discover --interface l
check "--interface" ombrel-cli apply --in

if command -v fish >/dev/null; then
  fish_check() {
    local want=$1 line=$2 got
    got=$(fish --no-config -c "source '$fish_file'; complete -C '$line'" | cut -f1 | sort | paste -sd' ')
    [[ $got == "$want" ]] || fail "fish: '$line' completes to '$got', not '$want'"
  }
  fish_check "discover" "ombrel-cli disc"
  fish_check "--format" "ombrel-cli discover --fo"
  fish_check "csv json table" "ombrel-cli discover --format "
  fish_check "tcp-client tcp-server" "ombrel-cli set-params --mode tcp"
fi

[[ $failures -eq 0 ]] || exit 1
echo "completions: all checks passed"
