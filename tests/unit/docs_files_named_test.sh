#!/usr/bin/env bash
# tests/docs-files-named on a small checkout of its own: which files count as
# source, which ways of naming one count, and which documents count.
# Argument: the check.
set -uo pipefail
check=$(realpath "$1")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cd "$root" || exit 1

mkdir -p docs a/sub b scripts build
cat > README.md <<'EOF'
Read [the architecture](docs/ARCHITECTURE.md).
EOF
cat > docs/ARCHITECTURE.md <<'EOF'
The parts: [a](../a/README.md), and (a/Pathed) by its path.
[Running](../a/README.md#running) links the same README again.
EOF
cat > a/README.md <<'EOF'
`Named` is named by its stem; sub/Deep by its path from this folder.
Changes from every worker run in order: a bare word names nothing.
tools/a/Tail is another path that ends like one here.
EOF
cat > b/README.md <<'EOF'
`Only` is named in a README that the architecture does not link.
EOF
touch a/Named.cpp a/Named.h a/Pathed.cpp a/sub/Deep.cpp a/Changes.cpp a/Tail.h b/Only.h \
      a/CMakeLists.txt a/notes.txt scripts/data build/Output.cpp
printf '#!/bin/sh\n' > scripts/tool
chmod +x scripts/tool
echo /build/ > .gitignore
git init -q . && git add . && git -c user.name=t -c user.email=t@example.org commit -qm fixture
touch a/Fresh.cpp  # new, not yet added: counts

out=$("$check" "$root")
status=$?
[ "$status" = 1 ] || fail "status $status with files unnamed, not 1"
listed=$(printf '%s\n' "$out" | sed -n 's/^  //p' | sort | tr '\n' ' ')
want="a/Changes.cpp a/Fresh.cpp a/Tail.h b/Only.h scripts/tool "
[ "$listed" = "$want" ] || fail "listed [$listed], not [$want]"
printf '%s\n' "$out" | grep -q "in the README.md of its folder" || fail "no advice on what to do: $out"

# Named, each in a way that counts: the check passes.
cat >> a/README.md <<'EOF'
`Changes.cpp`, `Fresh`, `Tail` and ../scripts/tool.
EOF
echo '[b](../b/README.md)' >> docs/ARCHITECTURE.md
out=$("$check" "$root")
status=$?
[ "$status" = 0 ] || fail "status $status with every file named: $out"

# The one hop starts at README.md.
echo 'No links.' > README.md
out=$("$check" "$root")
status=$?
[ "$status" = 1 ] && printf '%s\n' "$out" | grep -q "README.md does not link docs/ARCHITECTURE.md" ||
  fail "status $status without the link from README.md: $out"

# No checkout, nothing to check.
rm -rf .git
"$check" "$root" >/dev/null
status=$?
[ "$status" = 77 ] || fail "status $status outside a checkout, not 77"

[ "$failures" = 0 ] && echo "all passed"
exit $((failures > 0))
