#!/usr/bin/env bash
# The real ombrel window in the lab under Xvfb, driven by real X input:
#   window_e2e.sh change       rows arrive; a double-click opens the parameter
#                              dialog; Enter sends the request; the success reply
#                              empties the list, and after OK the fresh reports refill it; the same for
#                              a right-click, the MAC address dialog and its request; Exit ends with 0;
#                              also with the terminals in a subnet the tool is not on (lab-run --term-address);
#                              with --segments N the terminals are on segment N, and the others see only queries
#   window_e2e.sh signal-box   as far as the success box, then SIGTERM: status 0
#   window_e2e.sh port-held    another socket holds 5044: the notice, no main
#                              window, and after OK a non-zero status
#   window_e2e.sh refused ADDR a terminal's report claims ADDR (a subnet's broadcast
#                              address, a group): Enter in either dialog shows the
#                              refusal box over it and sends nothing; with E2E_SHOTS
#                              naming a folder, pictures of the screen with each box
#   window_e2e.sh flood-exit   Exit from the menu while 20,000 reports stream in: status 0
#   window_e2e.sh x-gone       the X server goes away under the running window: the
#                              toolkit's line and status 1, not a crash
# Runs inside tests/lab/lab-run. Needs OMBREL (the program) and OMBREL_TERMINAL;
# with E2E_SHOT naming a file, a failure leaves a picture of the screen there.
set -u
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xdotool import python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup installs it)" >&2; exit 77; }
done
source "$here/xlab.bash"
mode=${1:-change}
claim=${2:-}
caption="以太网络终端地址修改系统 - Ombrel"
xlab_scratch
# Bounds that hold on two busy cores: they catch a program that hangs, not a slow machine.
wait_s=30
end_s=15
fail() {
  echo "FAIL ($mode): $*" >&2
  [ -n "${E2E_SHOT:-}" ] && import -window root "$E2E_SHOT"
  [ -f "$work/ombrel.out" ] && sed 's/^/  ombrel: /' "$work/ombrel.out" "$work/ombrel.err" >&2
  exit 1
}

# Wide enough to put the dialogs beside the main window, where they hide no row.
export XLAB_SCREEN=2000x900x24
xlab_start_x "$work" || fail "no X server"
export XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb

if [ "$mode" = port-held ]; then
  # A listener that only logs holds the port on the tool's side.
  "$OMBREL_TERMINAL" --count 0 --ready-file "$work/held" >/dev/null 2>&1 &
  pids+=($!)
  xlab_wait "$wait_s" test -e "$work/held" || fail "the port holder did not start"
elif [ "$mode" = refused ]; then
  ip netns exec "$OMBREL_LAB_TERM_NS_1" "$OMBREL_TERMINAL" --terminal "ip=$claim" \
    --log "$work/term.log" --ready-file "$work/ready" >/dev/null 2>&1 &
  pids+=($!)
  xlab_wait "$wait_s" test -e "$work/ready" || fail "the terminal did not start"
elif [ "$mode" = flood-exit ] || [ "$mode" = x-gone ]; then
  ip netns exec "$OMBREL_LAB_TERM_NS_1" "$OMBREL_TERMINAL" --count 20000 --ready-file "$work/ready" >/dev/null 2>&1 &
  pids+=($!)
  xlab_wait "$wait_s" test -e "$work/ready" || fail "the terminals did not start"
else
  # On the last segment, both in its terminal side's subnet: 198.18.k.x, or
  # another one (lab-run --term-address); the other segments only listen.
  seg=${OMBREL_LAB_SEGMENTS:-1}
  ns_var=OMBREL_LAB_TERM_NS_$seg
  addr_var=OMBREL_LAB_TERM_ADDR_$seg
  first=${!addr_var} second=${first%.*}.10
  for ((k = 1; k < seg; k++)); do
    other_ns=OMBREL_LAB_TERM_NS_$k
    ip netns exec "${!other_ns}" "$OMBREL_TERMINAL" --count 0 --log "$work/listener$k.log" \
      --ready-file "$work/listener$k" >/dev/null 2>&1 &
    pids+=($!)
    xlab_wait "$wait_s" test -e "$work/listener$k" || fail "the listener of segment $k did not start"
  done
  ip -n "${!ns_var}" addr add "$second/24" dev eth0
  ip netns exec "${!ns_var}" "$OMBREL_TERMINAL" \
    --terminal "ip=$first,mode=0,serial=0x18,version=V1.2" \
    --terminal "ip=$second,mode=3,serial=0x0B,versionhex=00000000,mac=0-26-255-1-2-4" \
    --log "$work/term.log" --ready-file "$work/ready" >/dev/null 2>&1 &
  pids+=($!)
  xlab_wait "$wait_s" test -e "$work/ready" || fail "the terminals did not start"
fi

"$OMBREL" >"$work/ombrel.out" 2>"$work/ombrel.err" &
app=$!
pids+=("$app")

if [ "$mode" = port-held ]; then
  seen_main=0
  end=$((SECONDS + wait_s))
  while [ "$SECONDS" -lt "$end" ]; do
    xlab_has_window "$app" Ombrel && break
    xlab_has_window "$app" "$caption" && seen_main=1
    sleep 0.1
  done
  box=$(xlab_window "$app" Ombrel)
  [ -n "$box" ] || fail "no notice"
  xlab_has_window "$app" "$caption" && seen_main=1
  [ "$seen_main" = 0 ] || fail "the main window was shown"
  xlab_keys "$box" Return
  xlab_wait_exit "$app" "$end_s"; status=$XLAB_STATUS
  [ "$status" != 0 ] && [ "$status" != 124 ] || fail "status $status after the notice"
  echo "port-held: notice shown, no main window, status $status"
  exit 0
fi

xlab_wait "$wait_s" xlab_has_window "$app" "$caption" || fail "no main window"
main=$(xlab_window "$app" "$caption")
xdotool windowsize --sync "$main" 900 520
wanted=2
[ "$mode" = refused ] && wanted=1
xlab_wait "$wait_s" xlab_rows_at_least "$main" $wanted || fail "rows did not arrive ($(xlab_rows "$main"))"

if [ "$mode" = x-gone ]; then
  # As when the desktop session ends or a forwarded display drops, with the
  # pointer over the list (a widget under it is told it left, at its end).
  xdotool mousemove --window "$main" 200 200
  xlab_stop_x
  xlab_wait_exit "$app" "$end_s"; status=$XLAB_STATUS
  [ "$status" = 1 ] || fail "status $status after the X server went away (1 expected)"
  grep -q "The X11 connection broke" "$work/ombrel.err" || fail "no word of the lost display"
  echo "x-gone: the program ended with status 1 when its X server went away"
  exit 0
fi

if [ "$mode" = flood-exit ]; then
  xlab_keys "$main" alt+f t
  xlab_wait_exit "$app" "$end_s"; status=$XLAB_STATUS
  [ "$status" = 0 ] || fail "Exit during the flood ended with status $status"
  echo "flood-exit: Exit during the flood ended with status 0"
  exit 0
fi

# A click with `$1` (xdotool click arguments) on the top row opens a dialog, beside the main window.
open_from_top_row() {
  read -r rows x y < <(xlab_rows "$main")
  # shellcheck disable=SC2086
  xdotool mousemove --window "$main" "$x" "$y" click $1
  xlab_wait "$wait_s" test "$(xlab_visible_count "$app")" -ge 2 || fail "no dialog after the click ($1)"
  dialog=$(xlab_other_window "$app" "$main")
  xdotool windowmove --sync "$dialog" 1000 0
}
# Enter presses Modify: one request beginning `$1` on the wire, then the success box, the list emptied.
modify_until_success_box() {
  # Nothing but the reply to this request sets the trigger now, so any query from here on
  # is the fresh one; it may go out while the box is still open, before OK is pressed.
  queries_before=$(grep -c '^90 01 04 3f$' "$work/term.log")
  xlab_keys "$dialog" Return
  xlab_wait "$wait_s" grep -q "^$1 " "$work/term.log" || fail "no request $1"
  # The box, like the dialog (whose caption is empty), is named after the program.
  xlab_wait "$wait_s" test -n "$(xlab_other_window "$app" "$main" "$dialog")" || fail "no message box after the reply to $1"
  box=$(xlab_other_window "$app" "$main" "$dialog")
  [ "$(xdotool getwindowname "$box")" = Ombrel ] || fail "the box is not captioned Ombrel"
  xdotool windowmove --sync "$box" 1000 600
  [ "$(xlab_row_count "$main")" = 0 ] || fail "the list was not emptied by the success reply"
}
# OK on the box, Escape on the dialog: a fresh query, and its reports refill the list.
close_until_refilled() {
  xlab_keys "$box" Return
  xlab_wait "$wait_s" bash -c "source '$here/xlab.bash'; ! xlab_is_visible $app $box" || fail "the box stayed"
  xlab_keys "$dialog" Escape
  xlab_wait "$wait_s" xlab_rows_at_least "$main" 2 || fail "the list was not refilled ($(xlab_rows "$main"))"
  queries=$(grep -c '^90 01 04 3f$' "$work/term.log")
  [ "$queries" -gt "$queries_before" ] || fail "no fresh query after the success ($queries)"
}

if [ "$mode" = refused ]; then
  n=0
  for click in "--repeat 2 --delay 80 1" 3; do
    open_from_top_row "$click"
    xlab_keys "$dialog" Return
    xlab_wait "$wait_s" test -n "$(xlab_other_window "$app" "$main" "$dialog")" || fail "no refusal box (click $click)"
    box=$(xlab_other_window "$app" "$main" "$dialog")
    [ "$(xdotool getwindowname "$box")" = Ombrel ] || fail "the refusal box is not captioned Ombrel"
    n=$((n + 1))
    [ -n "${E2E_SHOTS:-}" ] && import -window root "$E2E_SHOTS/refused-$claim-$n.png"
    xlab_keys "$box" Return
    xlab_wait "$wait_s" bash -c "source '$here/xlab.bash'; ! xlab_is_visible $app $box" || fail "the box stayed"
    xlab_is_visible "$app" "$dialog" || fail "the dialog went with the box"
    xlab_keys "$dialog" Escape
    xlab_wait "$wait_s" bash -c "source '$here/xlab.bash'; ! xlab_is_visible $app $dialog" || fail "the dialog stayed"
  done
  # Only queries reached the terminal side: no request, broadcast or not.
  others=$(grep -cv '^90 01 04 3f$' "$work/term.log")
  [ "$others" = 0 ] || fail "the terminal side got $others other datagrams: $(grep -v '^90 01 04 3f$' "$work/term.log")"
  xlab_keys "$main" alt+f t
  xlab_wait_exit "$app" "$end_s"; status=$XLAB_STATUS
  [ "$status" = 0 ] || fail "Exit ended with status $status"
  echo "refused: both dialogs refused $claim with a box over them; nothing but queries on the wire"
  exit 0
fi

# A double-click opens the parameter dialog.
open_from_top_row "--repeat 2 --delay 80 1"
echo "rows before: $rows"
modify_until_success_box "90 03 1c"

if [ "$mode" = signal-box ]; then
  kill -TERM "$app"
  xlab_wait_exit "$app" "$end_s"; status=$XLAB_STATUS
  [ "$status" = 0 ] || fail "status $status after SIGTERM with the box open"
  echo "signal-box: SIGTERM with the box open ended with status 0"
  exit 0
fi

close_until_refilled
echo "rows after the change: $(xlab_row_count "$main"), queries: $queries"

# A right-click opens the MAC address dialog; the set-MAC request goes the same way.
open_from_top_row 3
modify_until_success_box "90 05 0a"
close_until_refilled
echo "rows after the MAC change: $(xlab_row_count "$main"), queries: $queries"
for ((k = 1; k < seg; k++)); do
  others=$(grep -cv '^90 01 04 3f$' "$work/listener$k.log")
  [ "$others" = 0 ] || fail "segment $k, whose terminals were not changed, got $others other datagrams"
done

xlab_keys "$main" alt+f t
xlab_wait_exit "$app" "$end_s"; status=$XLAB_STATUS
[ "$status" = 0 ] || fail "Exit ended with status $status"
echo "change: done, Exit ended with status 0"
