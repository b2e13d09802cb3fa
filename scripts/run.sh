#!/usr/bin/env bash
# Installs what is missing, builds, starts the loopback stand-in server and then the editor.
# With KESTROVAN_SERVER_URL already set, no stand-in is started and the editor uses that server.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
setup_all --target kestrovan kestrovan-standin

standin_pid=""
editor_pid=""
stop_standin() {
  if [[ -n "$standin_pid" ]]; then
    kill -TERM "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
    standin_pid=""
  fi
}

if [[ -z "${KESTROVAN_SERVER_URL:-}" ]]; then
  data="${XDG_STATE_HOME:-$HOME/.local/state}/kestrovan-standin"
  (umask 077 && mkdir -p "$data")
  chmod 700 "$data"
  log="$data/server.log"
  (umask 077 && touch "$log")
  trap stop_standin EXIT
  coproc STANDIN { exec "$BUILD_DIR/bin/kestrovan-standin" --data "$data" 2>>"$log"; }
  standin_pid=$STANDIN_PID
  server_url=""
  crash_dsn=""
  deadline=$((SECONDS + 10))
  while ((SECONDS < deadline)); do
    line=""
    if ! IFS= read -r -t 1 line <&"${STANDIN[0]}"; then
      if ! kill -0 "$standin_pid" 2>/dev/null; then break; fi
      continue
    fi
    case "$line" in
      "no accounts yet:"*) echo "$line" ;;
      "crash dsn: "*) crash_dsn="${line#crash dsn: }" ;;
      "listening on "*) server_url="${line#listening on }"; break ;;
    esac
  done
  if [[ -z "$server_url" ]]; then
    echo "The stand-in server did not start. The end of $log:" >&2
    tail -n 20 "$log" >&2 || true
    stop_standin
    exit 1
  fi
  echo "Stand-in server: $server_url (log: $log)"
  export KESTROVAN_SERVER_URL="$server_url"
  export KESTROVAN_CRASH_DSN="$crash_dsn"
fi

# An interrupt or a TERM reaches the editor (it quits in order), then the stand-in is stopped.
forward() {
  local signal="$1" code="$2"
  if [[ -n "$editor_pid" ]]; then
    kill -"$signal" "$editor_pid" 2>/dev/null || true
    wait "$editor_pid" 2>/dev/null || true
  fi
  stop_standin
  exit "$code"
}
trap 'forward INT 130' INT
trap 'forward TERM 143' TERM

# The editor runs as a child (not exec), so the traps still run; `wait` lets a signal in at once.
"$BUILD_DIR/bin/kestrovan" "$@" &
editor_pid=$!
status=0
wait "$editor_pid" || status=$?
editor_pid=""
stop_standin
exit "$status"
