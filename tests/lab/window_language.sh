#!/usr/bin/env bash
# The real window in the lab under Xvfb, read as a screen reader reads it (AT-SPI):
#   window_language.sh en      LANG=en_US.UTF-8: no Chinese character in the caption,
#                              menus, toolbar, headings, status bar, About box, both
#                              dialogs and a reply's message box; the cells keep the
#                              terminal's values (a Chinese version text included), and
#                              the work mode, the program's own text, is in English
#   window_language.sh c       LANG=C.UTF-8: every one of those texts exactly the original
#                              (window_texts_zh.txt)
#   window_language.sh option  the language each of a table of locales gets; --lang en
#                              under LANG=zh_CN.UTF-8 and --lang zh under LANG=en_US.UTF-8:
#                              the option wins; --help and --version answer with no
#                              display to open a window on
# Runs inside tests/lab/lab-run. Needs OMBREL, OMBREL_VERSION and OMBREL_TERMINAL; with
# TEXTS_KEEP naming a folder, the texts read are left there.
set -u
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xdotool import dbus-run-session /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup installs it)" >&2; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
  { echo "SKIP: python3-pyatspi is missing (scripts/setup installs it)" >&2; exit 77; }
# The session bus of the screen reader's protocol is private to this run.
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -n "${WINDOW_LANGUAGE_BUS:-}" ] ||
  exec env WINDOW_LANGUAGE_BUS=1 dbus-run-session -- "$0" "$@" 2> >(grep -v '^dbus-daemon' >&2)
source "$here/xlab.bash"
mode=${1:-en}
work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for ((p = ${#pids[@]} - 1; p >= 0; p--)); do kill "${pids[p]}" 2>/dev/null && wait "${pids[p]}" 2>/dev/null; done
  [ -n "${TEXTS_KEEP:-}" ] && mkdir -p "$TEXTS_KEEP" && cp "$work"/*.txt "$TEXTS_KEEP"/ 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($mode): $*" >&2
  [ -f "$work/ombrel.err" ] && sed 's/^/  ombrel: /' "$work/ombrel.err" >&2
  exit 1
}

export XLAB_SCREEN=1600x1000x24
xlab_start_x "$work" || fail "no X server"
pids+=("$XLAB_XVFB_PID")
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
export XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset LANGUAGE LC_ALL LC_MESSAGES

# Starts the program with LANG=$1 and the options after it; sets app and main.
start() {
  local lang=$1 caption
  shift
  LANG=$lang "$OMBREL" "$@" >"$work/ombrel.out" 2>"$work/ombrel.err" &
  app=$!
  pids+=("$app")
  xlab_wait 20 shown || fail "no window"
  main=$(xdotool search --onlyvisible --pid "$app" | head -1)
}
shown() { [ -n "$(xdotool search --onlyvisible --pid "$app" 2>/dev/null)" ]; }
stop() { kill "$app" && wait "$app" 2>/dev/null; }
caption() { xdotool getwindowname "$main"; }

if [ "$mode" = option ]; then
  # Without a display the toolkit would end the program: they answer before it starts, as before any socket.
  version=$(env -u DISPLAY "$OMBREL" --version) || fail "--version: status $?"
  [ "$version" = "Ombrel $OMBREL_VERSION" ] || fail "--version: '$version'"
  usage=$(env -u DISPLAY "$OMBREL" --help) || fail "--help: status $?"
  [[ "$usage" == "Usage: ombrel [--lang en|zh] [FILE]"* ]] || fail "--help: '$usage'"
  english="Ethernet Terminal Address Configuration - Ombrel" chinese="以太网络终端地址修改系统 - Ombrel"
  # Chinese for Chinese locales and for C and POSIX, English for every other one.
  declare -A wanted=([de_DE.UTF-8]=$english [fr_FR.UTF-8]=$english [ja_JP.UTF-8]=$english
                     [en_GB.UTF-8]=$english [zh_CN.UTF-8]=$chinese [zh_TW.UTF-8]=$chinese
                     [C.UTF-8]=$chinese [C]=$chinese [POSIX]=$chinese)
  for locale in "${!wanted[@]}"; do
    start "$locale"
    [ "$(caption)" = "${wanted[$locale]}" ] || fail "LANG=$locale: caption '$(caption)'"
    stop
  done
  start zh_CN.UTF-8 --lang en
  [ "$(caption)" = "Ethernet Terminal Address Configuration - Ombrel" ] || fail "--lang en: caption '$(caption)'"
  stop
  start en_US.UTF-8 --lang zh
  [ "$(caption)" = "以太网络终端地址修改系统 - Ombrel" ] || fail "--lang zh: caption '$(caption)'"
  stop
  echo "PASS ($mode)"
  exit 0
fi

ip netns exec "$OMBREL_LAB_TERM_NS_1" "$OMBREL_TERMINAL" \
  --terminal ip=198.18.1.2,mode=3,serial=0x1A,versionhex=B0E60000 \
  --ready-file "$work/ready" >/dev/null 2>&1 &
pids+=($!)
xlab_wait 5 test -e "$work/ready" || fail "the terminal did not start"
if [ "$mode" = en ]; then start en_US.UTF-8; else start C.UTF-8; fi
xlab_wait 20 xlab_rows_at_least "$main" 1 || fail "no row"

# Reads the program's COUNT showing windows into $work/STEP.txt once two reads in a row agree
# (a window just shown may still be filling in its objects).
read_texts() {
  local step=$1 count=$2 previous= current end=$((SECONDS + 20))
  while :; do
    current=$(/usr/bin/python3 "$here/window_texts.py" "$app" 2>/dev/null) || current=
    [ -n "$current" ] && [ "$current" = "$previous" ] && grep -q "^$((count - 1))"$'\t' <<<"$current" && break
    [ "$SECONDS" -ge "$end" ] && fail "$step: no settled texts of $count windows on the accessibility bus"
    previous=$current
    sleep 0.2
  done
  printf '%s\n' "$current" >"$work/$step.txt"
}
# Waits for a window of the program other than the main window and the ones given.
has_other() { [ -n "$(xlab_other_window "$app" "$main" "$@")" ]; }
other() { xlab_wait 20 has_other "$@" || fail "no dialog"; xlab_other_window "$app" "$main" "$@"; }
gone() { xlab_wait 20 bash -c "source '$here/xlab.bash'; ! xlab_is_visible $app $1" || fail "a dialog stayed open"; }

read_texts main 1
xlab_keys "$main" alt+h a
about=$(other)
read_texts about 2
xlab_keys "$about" Escape
gone "$about"

read -r _ x y < <(xlab_rows "$main")
xdotool mousemove --window "$main" "$x" "$y" click --repeat 2 --delay 80 1
dialog=$(other)
read_texts parameters 2
xlab_keys "$dialog" Return
box=$(other "$dialog")
read_texts reply 3
xlab_keys "$box" Return
gone "$box"
xlab_keys "$dialog" Escape
gone "$dialog"

xlab_wait 20 xlab_rows_at_least "$main" 1 || fail "no row after the change"
read -r _ x y < <(xlab_rows "$main")
xdotool mousemove --window "$main" "$x" "$y" click 3
dialog=$(other)
read_texts mac 2
xlab_keys "$dialog" Escape
gone "$dialog"

steps=(main about parameters reply mac)
declare -A under=([main]="" [about]=main [parameters]=main [reply]=parameters [mac]=main)
for step in "${steps[@]}"; do
  [ -s "$work/$step.txt" ] || fail "$step: nothing read"
  # What the step shows beyond the window under it; the cells are the terminal's values.
  grep -vP '^\d+\ttable cell\t' "$work/$step.txt" |
    if [ -n "${under[$step]}" ]; then grep -vxF -f "$work/${under[$step]}.txt"; else cat; fi >"$work/$step.own.txt"
done
if [ "$mode" = en ]; then
  if grep -P '[\x{3000}-\x{303f}\x{4e00}-\x{9fff}\x{ff00}-\x{ffef}]' "$work"/*.own.txt; then
    fail "Chinese texts in English"
  fi
  grep -qxF $'0\tframe\tEthernet Terminal Address Configuration - Ombrel' "$work/main.txt" || fail "caption"
  grep -qxF $'2\tlabel\tIP address modified.' "$work/reply.own.txt" || fail "reply text"
  grep -qxF $'0\ttable cell\tTCP server' "$work/main.txt" || fail "the work mode is not in English"
  grep -qxF $'0\ttable cell\t版' "$work/main.txt" || fail "the terminal's version text did not stay"
else
  grep -qxF $'0\ttable cell\t服务器TCP' "$work/main.txt" || fail "the work mode is not the original text"
  for step in "${steps[@]}"; do
    diff <(sed -n "/^== $step\$/,/^== /p" "$here/window_texts_zh.txt" | grep -v '^== ') "$work/$step.own.txt" >&2 ||
      fail "$step: not the original texts"
  done
fi
echo "PASS ($mode)"
