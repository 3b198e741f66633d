#!/usr/bin/env bash
# The real window's keys in the lab under Xvfb and a window manager (openbox),
# pressed as a person presses them (xdotool):
#   window_keys.sh zh   LANG=C.UTF-8     Ctrl+B and F5 broadcast (a query reaches the
#   window_keys.sh en   LANG=de_DE.UTF-8 terminals), Ctrl+Z and Ctrl+M open the parameter
#                       and MAC address dialogs, whose fields keep Ctrl+X, Ctrl+B and F5
#                       for themselves; Ctrl+C copies every row, then only the selected
#                       one, under the headings in the window's language (German gets
#                       English); Ctrl+X ends the program with status 0
# Runs inside tests/lab/lab-run. Needs OMBREL and OMBREL_TERMINAL.
set -u
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xdotool import python3 openbox xclip; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup installs it)" >&2; exit 77; }
done
source "$here/xlab.bash"
mode=${1:-zh}
xlab_scratch
wait_s=30
fail() {
  echo "FAIL ($mode): $*" >&2
  [ -f "$work/ombrel.out" ] && sed 's/^/  ombrel: /' "$work/ombrel.out" "$work/ombrel.err" >&2
  exit 1
}

if [ "$mode" = en ]; then
  locale=de_DE.UTF-8 caption="Ethernet Terminal Address Configuration - Ombrel"
  headings=$'IP address\tGateway\tSubnet mask\tTCP port\tUDP port\tSerial parameters\tWork mode\tServer port\tServer IP address\tVersion\tMAC address'
else
  locale=C.UTF-8 caption="以太网络终端地址修改系统 - Ombrel"
  headings=$'本机IP值\t网关IP值\t子网掩码\t本机TCP端口\t本机UDP端口\t串口参数\t工作模式\t主机端口\t主机IP\t版本号\tMAC地址'
fi

export XLAB_SCREEN=1600x900x24
xlab_start_x "$work" || fail "no X server"
export XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb
openbox --sm-disable --startup "touch $work/wm" >"$work/openbox.log" 2>&1 &
pids+=($!)
xlab_wait "$wait_s" test -e "$work/wm" || fail "the window manager did not start: $(cat "$work/openbox.log")"

ip -n "$OMBREL_LAB_TERM_NS_1" addr add 198.18.1.10/24 dev eth0
ip netns exec "$OMBREL_LAB_TERM_NS_1" "$OMBREL_TERMINAL" \
  --terminal "ip=198.18.1.2,mode=0,serial=0x18,version=V1.2" \
  --terminal "ip=198.18.1.10,mode=3,serial=0x0B,version=V2.0,mac=0-26-255-1-2-4" \
  --log "$work/term.log" --ready-file "$work/ready" >/dev/null 2>&1 &
pids+=($!)
xlab_wait "$wait_s" test -e "$work/ready" || fail "the terminals did not start"

unset LANGUAGE LC_ALL LC_MESSAGES
LANG=$locale "$OMBREL" >"$work/ombrel.out" 2>"$work/ombrel.err" &
app=$!
pids+=("$app")
xlab_wait "$wait_s" xlab_has_window "$app" "$caption" || fail "no main window named '$caption'"
main=$(xlab_window "$app" "$caption")
xlab_wait "$wait_s" xlab_rows_at_least "$main" 2 || fail "rows did not arrive ($(xlab_rows "$main"))"

queries() { grep -c '^90 01 04 3f$' "$work/term.log"; }
more_queries() { [ "$(queries)" -gt "$1" ]; }
for key in ctrl+b F5; do
  before=$(queries)
  xlab_keys "$main" "$key"
  xlab_wait "$wait_s" more_queries "$before" || fail "$key sent no query"
done
xlab_wait "$wait_s" xlab_rows_at_least "$main" 2 || fail "rows did not come back"

# A dialog's own keys: the field's cut and the main window's keys do nothing to the window.
has_other() { [ -n "$(xlab_other_window "$app" "$main")" ]; }
gone() { ! xlab_is_visible "$app" "$1"; }
for key in ctrl+z ctrl+m; do
  xlab_keys "$main" "$key"
  xlab_wait "$wait_s" has_other || fail "$key opened no dialog"
  dialog=$(xlab_other_window "$app" "$main")
  before=$(queries)
  xlab_keys "$dialog" ctrl+x ctrl+b F5
  sleep 1.5  # past the broadcaster's pause: a query the keys set off would be out by now
  xlab_alive "$app" || fail "$key: Ctrl+X in the dialog ended the program"
  xlab_is_visible "$app" "$dialog" || fail "$key: the dialog went with its field's keys"
  [ "$(queries)" = "$before" ] || fail "$key: the dialog's field let a main-window key broadcast"
  xlab_keys "$dialog" Escape
  xlab_wait "$wait_s" gone "$dialog" || fail "$key: the dialog stayed open"
done

# Ctrl+C: every row, then the one selected.
copied() { xclip -o -selection clipboard 2>/dev/null; }
copied_lines() { [ "$(copied | wc -l)" = "$1" ]; }
xlab_keys "$main" ctrl+c
xlab_wait "$wait_s" copied_lines 3 || fail "Ctrl+C with no selection: '$(copied)'"
[ "$(copied | head -1)" = "$headings" ] || fail "copied headings: '$(copied | head -1)'"
copied | tail -n +2 | awk -F'\t' 'NF != 11 || $1 !~ /^198\.18\.1\./ { bad = 1 } END { exit bad }' ||
  fail "copied rows: '$(copied)'"
read -r _ x y < <(xlab_rows "$main")
xdotool mousemove --window "$main" "$x" "$y" click 1
xlab_keys "$main" ctrl+c
xlab_wait "$wait_s" copied_lines 2 || fail "Ctrl+C with one row selected: '$(copied)'"
[ "$(copied | head -1)" = "$headings" ] || fail "copied headings of the selection: '$(copied | head -1)'"

xlab_keys "$main" ctrl+x
xlab_wait_exit "$app" 15
[ "$XLAB_STATUS" = 0 ] || fail "Ctrl+X: status $XLAB_STATUS"
echo "PASS ($mode): Ctrl+B, F5, Ctrl+Z, Ctrl+M, Ctrl+C and Ctrl+X in the real window"
