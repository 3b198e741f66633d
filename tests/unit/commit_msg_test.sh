#!/usr/bin/env bash
# scripts/commit-msg: subjects that keep the convention pass and each kind of
# break is refused, as the hook of a commit, of a merge, and over a history.
# Argument: the script.
set -uo pipefail
hook=$1
command -v git >/dev/null || { echo "git is not installed: nothing to check against"; exit 77; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

repo=$(mktemp -d)
trap 'rm -rf "$repo"' EXIT
cd "$repo" || exit 1
git init -q -b main . && git config user.name test && git config user.email test@example.invalid
commit() { git commit -q --allow-empty --no-verify -m "$1"; }
commit "Build: the first commit"

seventy_two="Channel: $(printf 'x%.0s' {1..63})"   # 9 + 63 characters
arrows="CLI: $(printf '→%.0s' {1..67})"            # 72 characters, 3 bytes each

# want (ok|refused), merging (0|1), the message
cases=(
  "ok 0 CLI session: one home for taking the first wanted report"
  "ok 0 Bench README: the lossy segment at 40 % loss"
  "ok 0 $seventy_two"
  "ok 0 $arrows"
  "refused 0 ${seventy_two}y"
  "refused 0 Receiver: a name that is no area"
  "refused 0 Channel:no space after the colon"
  "refused 0 Channel lab tests: two words after the area"
  "refused 0 Describe the reader in the architecture page"
  "refused 0 Merge branch 'i14'"
  "ok 1 Merge: CLI verdicts true on a lossy network"
  "refused 1 Merge branch 'i18g'"
  "refused 1 Channel: a merge titled as a commit"
)
for c in "${cases[@]}"; do
  want=${c%% *} rest=${c#* }
  merging=${rest%% *} subject=${rest#* }
  rm -f .git/MERGE_HEAD
  [ "$merging" = 1 ] && git rev-parse HEAD > .git/MERGE_HEAD
  # As git hands it over: the message with its comments.
  printf '# Please enter the commit message\n\n%s\n\nThe body.\n# a comment\n' "$subject" > msg
  # A caller in the C locale still has its subject counted in characters.
  if LC_ALL=C "$hook" msg 2>err; then got=ok; else got=refused; fi
  [ "$got" = "$want" ] || fail "\"$subject\" (merging: $merging): $got, $want expected ($(cat err))"
  [ "$got" = ok ] || grep -q "CONTRIBUTING.md" err || fail "\"$subject\": the refusal does not say where the rule is"
done
rm -f .git/MERGE_HEAD

# Over a history, a merge is told by its two parents.
git checkout -q -b side && commit "Lab: a side commit" && git checkout -q main
commit "no prefix at all"
git merge -q --no-ff --no-verify side -m "Merge branch 'side'"
out=$("$hook" --log main) && fail "--log passed a history with two breaks"
grep -qx "2 of 4 subjects break the convention" <<<"$out" || fail "--log counted otherwise: $out"
grep -qx "Merge branch 'side'" <<<"$out" || fail "--log missed the merge: $out"
grep -qx "no prefix at all" <<<"$out" || fail "--log missed the commit without a prefix: $out"
git reset -q --hard HEAD~1 && git reset -q --hard HEAD~1
"$hook" --log main >/dev/null || fail "--log refused a history that keeps the convention"
"$hook" --log no-such-branch >/dev/null 2>&1
[ $? = 2 ] || fail "--log of a history that cannot be read did not fail as such"

[ "$failures" = 0 ] && echo "commit-msg: every case as expected"
exit $((failures > 0))
