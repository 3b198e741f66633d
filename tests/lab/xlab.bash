# Running the real main window in the lab under Xvfb and driving it with real X
# input (xdotool). Sourced by the end-to-end test, the demo and the screenshot script.
# Needs: Xvfb, xdotool, ImageMagick's import, python3.

XLAB_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Starts an X server on a free display: sets DISPLAY, XLAB_DISPLAY_NUM and XLAB_XVFB_PID.
# -noreset: a server that resets when its last client leaves refuses a client
# that connects meanwhile ("could not connect to display"), and pollers such as
# xdotool connect and leave all the time.
# The display is claimed by its lock file, which the server makes only when
# told its display: with -displayfd it makes none and takes the first display
# whose abstract socket is free, and those are per network namespace, so the
# servers of concurrent labs all took :0 and replaced each other's socket file.
# With OMBREL_X_RECORD naming a file, the display and the server's process are
# added to it, for the suite's final check that each was ended and cleaned up.
xlab_start_x() {
  local work=$1 n tries pid
  n=$((300 + RANDOM % 600))
  for tries in $(seq 50); do
    n=$((n + 1))
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -noreset -screen 0 "${XLAB_SCREEN:-1280x800x24}" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pid=$!
    # Ready once its socket is there under its own lock; gone when another took the display.
    xlab_wait 20 xlab_x_settled "$n" "$pid"
    if xlab_x_ready "$n" "$pid"; then
      XLAB_XVFB_PID=$pid XLAB_DISPLAY_NUM=$n
      export DISPLAY=":$n"
      [ -z "${OMBREL_X_RECORD:-}" ] || echo "$n $pid" >>"$OMBREL_X_RECORD"
      return 0
    fi
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  echo "xlab: Xvfb did not start: $(cat "$work/xvfb.log")" >&2
  return 1
}
# True while child PID runs (a child that has ended stays a zombie until waited for).
xlab_alive() { [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
# True when server PID holds display N and listens there.
xlab_x_ready() {
  xlab_alive "$2" && [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$1-lock")" = "$2" ] && [ -S "/tmp/.X11-unix/X$1" ]
}
xlab_x_settled() { ! xlab_alive "$2" || xlab_x_ready "$1" "$2"; }

# Ends the server of xlab_start_x (in the shell that started it) and removes its
# lock file and socket, which a server killed outright leaves behind.
xlab_stop_x() {
  local pid=${XLAB_XVFB_PID:-} n=${XLAB_DISPLAY_NUM:-}
  [ -n "$pid" ] || return 0
  XLAB_XVFB_PID=
  kill -TERM "$pid" 2>/dev/null
  xlab_wait_exit "$pid" 10
  [ "$XLAB_STATUS" != 124 ] || { kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  [ -n "$n" ] || return 0
  # Only while the lock is still this server's: the display may be another's by now.
  if [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$n-lock")" = "$pid" ]; then
    rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
  fi
  return 0
}

# A scratch folder in `work` and a list `pids` for the processes a run starts. On
# exit they are ended last started first (the program before its X server, which
# it would otherwise lose with a fatal error), then the server and the folder go.
xlab_scratch() {
  work=$(mktemp -d)
  pids=()
  trap xlab_cleanup EXIT
}
xlab_cleanup() {
  local p
  for ((p = ${#pids[@]} - 1; p >= 0; p--)); do kill "${pids[p]}" 2>/dev/null && wait "${pids[p]}" 2>/dev/null; done
  xlab_stop_x
  rm -rf "$work"
}

# Polls CMD until it succeeds, for at most SECONDS.
xlab_wait() {
  local seconds=$1 end
  shift
  end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.1
  done
}

# The visible window of process PID named exactly NAME (the first one), or nothing.
# (xdotool's own --name also matches a window's class, case-insensitively.)
xlab_window() {
  local win
  for win in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    [ "$(xdotool getwindowname "$win" 2>/dev/null)" = "$2" ] && { echo "$win"; return; }
  done
}
xlab_has_window() { [ -n "$(xlab_window "$1" "$2")" ]; }
# The first visible window of PID that is none of the windows named after it.
xlab_other_window() {
  local pid=$1 known=() w
  shift
  for w in "$@"; do known+=(-e "$w"); done
  xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -vxF "${known[@]}" | head -1
}
xlab_is_visible() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | grep -qxF "$2"; }
# How many windows of PID are visible.
xlab_visible_count() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | wc -l; }

# "ROWS X Y" of the device list in window WIN: the rows that carry text and the
# centre of the first, relative to the window.
xlab_rows() {
  local win=$1 shot
  shot=$(mktemp --suffix=.ppm)
  import -window "$win" -depth 8 "ppm:$shot" 2>/dev/null && python3 "$XLAB_HERE/list_rows.py" "$shot"
  rm -f "$shot"
}
xlab_row_count() { xlab_rows "$1" | cut -d' ' -f1; }
xlab_rows_at_least() { [ "$(xlab_row_count "$1")" -ge "$2" ]; }

# Gives window WIN the keyboard and types KEYS (xdotool key names).
xlab_keys() {
  local win=$1
  shift
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
  xdotool key --delay 60 "$@"
}

# Waits up to SECONDS for child PID to end; sets XLAB_STATUS to its status (124 when it did not end).
# (Not in a command substitution: only the shell that started PID can wait for it.)
xlab_wait_exit() {
  local pid=$1 end
  end=$(($(date +%s%N) / 1000000 + $2 * 1000))
  while xlab_alive "$pid"; do
    if [ $(($(date +%s%N) / 1000000)) -ge "$end" ]; then
      XLAB_STATUS=124
      return
    fi
    sleep 0.05
  done
  wait "$pid"
  XLAB_STATUS=$?
}
