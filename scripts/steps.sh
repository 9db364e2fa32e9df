# Quiet steps for the scripts: each step's output goes to a log file, the terminal gets one line
# per step. Sourced, not run.
#
#   step LOG TITLE COMMAND [ARGS...]
#       runs COMMAND (no input) with its output added to the end of LOG and prints "TITLE: ok (N s)";
#       when it fails, prints "TITLE: FAILED", the log's last lines and where the log is, and
#       exits with COMMAND's status

step() {
  local log=$1 title=$2 start=$SECONDS status=0
  shift 2
  mkdir -p "$(dirname "$log")"
  "$@" >>"$log" 2>&1 </dev/null || status=$?
  if [ "$status" -eq 0 ]; then
    echo "$title: ok ($((SECONDS - start)) s)"
    return 0
  fi
  echo "$title: FAILED (exit $status); the end of $log:"
  tail -n 40 "$log" | sed 's/^/  /'
  exit "$status"
}
