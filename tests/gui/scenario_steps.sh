# The steps of the updater's window scenarios against the simulator, shared by them; sourced,
# not run. A scenario sets `work` (a scratch folder), `artifacts` and `title` (the updater's
# window title) first; the checks come from update_checks.sh, sourced here.
#
#   start_simulator SIMULATOR [WORDS...]
#       starts it with its dump (WORK/flash.bin) and summary (WORK/summary.txt); sets sim_pid and
#       sim_at: the pty of an RS instrument, or the testbed folder of a USB one
#   start_updater UPDATER [WORDS...]
#       starts it against the simulator (given its port, or seeing its testbed); sets updater_pid
#   find_window WIDTH
#       prints the id of the updater's shown window that is WIDTH pixels wide (the connection
#       dialog 320, the wizard 325)
#   find_box NAME [EXCEPT...]
#       prints the id of a shown window whose name matches NAME and that is neither the wizard
#       `wid` nor one of EXCEPT (a question or a message box)
#   find_wizard
#       the wizard's window into `wid`, its place into origin_x and origin_y
#   press NAME
#       clicks the wizard's button once it shows a new label, again while the page stays
#   wait_for_progress
#       waits until the progress bar has begun to fill
# (check_updater_ended and stop_simulator come from update_checks.sh.)
# Both processes are ended when the scenario ends, and WORK removed.

. "$(dirname "${BASH_SOURCE[0]}")/update_checks.sh"

sim_pid= updater_pid= sim_at=
cleanup() {
  [ -n "$updater_pid" ] && kill "$updater_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_simulator() {
  local simulator=$1
  shift
  "$simulator" "$@" --exit-after-start --dump "$work/flash.bin" --summary "$work/summary.txt" \
    >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 300); do
    sim_at=$(sed -n 's/^PORT //p; s/^UMOCKDEV_DIR //p' "$work/sim.out" 2>/dev/null | head -n1)
    [ -n "$sim_at" ] && return 0
    sleep 0.1
  done
  check "simulator started" 1
  cat "$work/sim.err"
  return 1
}

start_updater() {
  local updater=$1
  shift
  if [ -c "$sim_at" ]; then
    "$updater" --port "$sim_at" "$@" >"$work/updater.out" 2>&1 &
  else
    LD_PRELOAD=libumockdev-preload.so.0 UMOCKDEV_DIR=$sim_at XDG_RUNTIME_DIR=$sim_at "$updater" "$@" \
      >"$work/updater.out" 2>&1 &
  fi
  updater_pid=$!
}

shots=0
screenshot() {
  shots=$((shots + 1))
  timeout 20 import -window root "$artifacts/$(printf %02d $shots)-$1.png" 2>/dev/null
}

find_box() { # find_box NAME [EXCEPT...]
  local name=$1 deadline=$((SECONDS + 60)) id
  shift
  while [ $SECONDS -lt $deadline ]; do
    for id in $(xdotool search --onlyvisible --name "$name" 2>/dev/null); do
      case " ${wid:-} $* " in *" $id "*) continue ;; esac
      echo "$id"
      return 0
    done
    sleep 0.1
  done
  return 1
}

find_window() { # find_window WIDTH
  local deadline=$((SECONDS + 60)) id
  while [ $SECONDS -lt $deadline ]; do
    for id in $(xdotool search --onlyvisible --name "$title" 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)"
      [ "${WIDTH:-0}" = "$1" ] && { echo "$id"; return 0; }
    done
    sleep 0.2
  done
  return 1
}

find_wizard() {
  wid=$(find_window 325) || { check "window shown" 1; cat "$work/updater.out"; return 1; }
  # Where the window is (no window manager moves it), and its size, the frame included.
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  origin_x=$X origin_y=$Y window_size=325x355
}

# The default button's dark frame at its left edge: only there while the button shows.
button_shown() { [ "$(pixel 80 301)" = "000000" ]; }
# The green of the progress bar's filled part at its left end.
progress_shown() { [ "$(pixel 12 300)" = "06B025" ]; }

# One look at the window: its pixels into window.png, and the first look that shows the progress
# bar filling kept as a picture (that look itself: a fast update's bar may be gone a moment later).
progress_seen=
look() {
  grab
  if [ -z "$progress_seen" ] && progress_shown; then
    shots=$((shots + 1))
    cp "$work/window.png" "$artifacts/$(printf %02d $shots)-progress.png"
    progress_seen=1
  fi
}

# Waits up to three seconds for a click to take effect: the page has left the button labelled
# `previous` (or the updater has ended). A new label counts once two looks in a row show it; a
# button gone once five do, for a button drawn pressed is no button to these looks, and on a
# loaded machine it may stay so drawn for a while.
settle() {
  local relabelled=0 hidden=0
  for _ in $(seq 15); do
    sleep 0.2
    look
    running || return 0
    if ! button_shown; then
      hidden=$((hidden + 1)) relabelled=0
    elif [ "$(label)" != "$previous" ]; then
      relabelled=$((relabelled + 1)) hidden=0
    else
      relabelled=0 hidden=0
    fi
    [ $relabelled -ge 2 ] || [ $hidden -ge 5 ] && return 0
  done
  return 1
}

# Clicks the button once it shows a label other than `previous` (the same on two looks in a row),
# and again if the page stays: a click that lands before the sequence waits for it is not seen,
# as with a person.
previous=
press() { # press NAME
  local deadline=$((SECONDS + 120)) tries=0 seen= now
  while [ $SECONDS -lt $deadline ] && running; do
    look
    now=
    button_shown && now=$(label)
    if [ -n "$now" ] && [ "$now" != "$previous" ] && [ "$now" = "$seen" ]; then
      screenshot "$1"
      previous=$now
      while [ $tries -lt 5 ]; do
        xdotool mousemove --window "$wid" 160 301 click 1
        tries=$((tries + 1))
        settle && break
      done
      check "pressed $1" 0
      return 0
    fi
    seen=$now
    sleep 0.2
  done
  check "pressed $1" 1 "(no new button within 120 s)"
  return 1
}

wait_for_progress() {
  local deadline=$((SECONDS + 120))
  while [ $SECONDS -lt $deadline ] && running; do
    look
    progress_shown && { check "writing" 0; return 0; }
    sleep 0.2
  done
  check "writing" 1 "(no progress within 120 s)"
  return 1
}
