#include "tests/fakes/ssh_server_standins.h"

namespace quorvane::testing {

// systemctl with the command lines, exit statuses and messages of systemd 252 for
// daemon-reload, enable/disable [--now], start, stop, restart and is-active [--quiet].
// A unit's ExecStart runs in the background in a session of its own as its User=, with
// its Environment= and the lines of state/environment; its output goes to its journal.
// Stopping sends TERM to the unit's process group and waits until it has ended (KILL once
// the unit's TimeoutStopSec= has passed, 90 s unless set, as systemd does), unless the
// file state/ignore-stop/UNIT exists: then the unit stays active. Every call is logged.
const char* const kSystemctlStandin = R"SH(#!/bin/bash
state=/etc/ssh-server-fake/state
units=/etc/systemd/system
wants=$units/multi-user.target.wants
mkdir -p "$state/run" "$state/journal" "$state/ignore-stop" "$state/failed"
printf 'systemctl %s\n' "$*" >> "$state/calls.log"

quiet=0
now=0
verb=
names=()
for arg in "$@"; do
  case "$arg" in
    -q | --quiet) quiet=1 ;;
    --now) now=1 ;;
    --no-pager | --no-block | --no-ask-password | --system) ;;
    -*) echo "systemctl: unrecognized option '$arg'" >&2; exit 1 ;;
    *) if [ -z "$verb" ]; then verb=$arg; else names+=("$arg"); fi ;;
  esac
done

unit_of() { case "$1" in *.*) printf '%s' "$1" ;; *) printf '%s.service' "$1" ;; esac; }
setting() { sed -n "s/^[[:space:]]*$2=//p" "$units/$1" 2>/dev/null | tail -n 1; }
journal() { printf '%s\n' "$2" >> "$state/journal/$1.log"; }
describe() {
  local d
  d=$(setting "$1" Description)
  if [ -n "$d" ]; then printf '%s - %s' "$1" "$d"; else printf '%s' "$1"; fi
}
main_pid() { [ -f "$state/run/$1.pid" ] && cat "$state/run/$1.pid"; }
running() {
  local pid
  pid=$(main_pid "$1") && [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null &&
    ! grep -q '^State:[[:space:]]*Z' "/proc/$pid/status" 2>/dev/null
}
state_of() {
  if running "$1"; then echo active
  elif [ -e "$state/failed/$1" ]; then echo failed
  else echo inactive; fi
}

start_unit() {
  local u=$1 exec user dir home line
  running "$u" && return 0
  rm -f "$state/failed/$u"
  exec=$(setting "$u" ExecStart)
  exec=${exec#[-@+!:]}
  user=$(setting "$u" User)
  user=${user:-root}
  dir=$(setting "$u" WorkingDirectory)
  if ! id -u "$user" >/dev/null 2>&1; then
    journal "$u" "$u: Failed to determine user credentials: No such process"
    journal "$u" "$u: Failed at step USER spawning ${exec%% *}: No such process"
    journal "$u" "$u: Failed with result 'exit-code'."
    : > "$state/failed/$u"
    return 0
  fi
  home=$(getent passwd "$user" | cut -d: -f6)
  local env=("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
    "HOME=$home" "USER=$user" "LOGNAME=$user")
  while IFS= read -r line; do [ -n "$line" ] && env+=("$line"); done < <(
    sed -n 's/^[[:space:]]*Environment=//p' "$units/$u" | xargs -r -n 1 printf '%s\n')
  if [ -f "$state/environment" ]; then
    while IFS= read -r line; do [ -n "$line" ] && env+=("$line"); done < "$state/environment"
  fi
  journal "$u" "Started $(describe "$u")."
  (
    cd "${dir:-/}" 2>/dev/null || cd /
    exec setsid env -i "${env[@]}" setpriv --reuid="$user" --regid="$(id -g "$user")" \
      --init-groups bash -c "exec $exec"
  ) </dev/null >>"$state/journal/$u.log" 2>&1 &
  echo $! > "$state/run/$u.pid"
}

# TimeoutStopSec= in whole seconds ("30", "30s", "2min"); 90 when unset or unread.
stop_timeout() {
  local t
  t=$(setting "$1" TimeoutStopSec)
  case "$t" in
    *min) t=$((${t%min} * 60)) ;;
    *s) t=${t%s} ;;
  esac
  [[ $t =~ ^[0-9]+$ ]] || t=90
  printf '%s' "$t"
}

stop_unit() {
  local u=$1 pid deadline
  rm -f "$state/failed/$u"
  if ! running "$u"; then rm -f "$state/run/$u.pid"; return 0; fi
  [ -e "$state/ignore-stop/$u" ] && return 0
  pid=$(main_pid "$u")
  journal "$u" "Stopping $(describe "$u")..."
  deadline=$((SECONDS + $(stop_timeout "$u")))
  kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null
  while running "$u" && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  if running "$u"; then
    journal "$u" "$u: State 'stop-sigterm' timed out. Killing."
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null
    while running "$u"; do sleep 0.05; done
  fi
  rm -f "$state/run/$u.pid"
  journal "$u" "$u: Deactivated successfully."
  journal "$u" "Stopped $(describe "$u")."
}

if [ -z "$verb" ]; then echo "systemctl stand-in: give a command verb" >&2; exit 1; fi
case "$verb" in
  daemon-reload) exit 0 ;;
  start | stop | restart | enable | disable | is-active)
    if [ ${#names[@]} -eq 0 ]; then echo "Too few arguments." >&2; exit 1; fi ;;
  *) echo "Unknown command verb '$verb'." >&2; exit 1 ;;
esac

case "$verb" in
  start | stop | restart)
    for n in "${names[@]}"; do
      u=$(unit_of "$n")
      if [ ! -f "$units/$u" ] && ! running "$u"; then
        if [ "$verb" = stop ]; then echo "Failed to stop $u: Unit $u not loaded." >&2
        else echo "Failed to $verb $u: Unit $u not found." >&2; fi
        exit 5
      fi
    done
    for n in "${names[@]}"; do
      u=$(unit_of "$n")
      case "$verb" in
        start) start_unit "$u" ;;
        stop) stop_unit "$u" ;;
        restart) stop_unit "$u"; start_unit "$u" ;;
      esac
    done
    exit 0 ;;
  enable | disable)
    for n in "${names[@]}"; do
      u=$(unit_of "$n")
      if [ ! -f "$units/$u" ]; then
        echo "Failed to $verb unit: Unit file $u does not exist." >&2
        exit 1
      fi
    done
    for n in "${names[@]}"; do
      u=$(unit_of "$n")
      if [ "$verb" = enable ]; then
        if [ ! -L "$wants/$u" ]; then
          mkdir -p "$wants"
          ln -s "$units/$u" "$wants/$u"
          echo "Created symlink $wants/$u → $units/$u." >&2
        fi
        [ $now = 1 ] && start_unit "$u"
      else
        if [ -L "$wants/$u" ]; then
          rm -f "$wants/$u"
          echo "Removed \"$wants/$u\"." >&2
        fi
        [ $now = 1 ] && stop_unit "$u"
      fi
    done
    exit 0 ;;
  is-active)
    status=3
    for n in "${names[@]}"; do
      s=$(state_of "$(unit_of "$n")")
      [ $quiet = 1 ] || echo "$s"
      [ "$s" = active ] && status=0
    done
    exit $status ;;
esac
)SH";

// journalctl -u UNIT [-n N] [--no-pager] [-o cat]: the last N lines (10 unless given) of
// the unit's journal, "-- No entries --" when it has none. Every call is logged.
const char* const kJournalctlStandin = R"SH(#!/bin/bash
state=/etc/ssh-server-fake/state
mkdir -p "$state/journal"
printf 'journalctl %s\n' "$*" >> "$state/calls.log"
unit=
lines=10
while [ $# -gt 0 ]; do
  case "$1" in
    -u | --unit) unit=$2; shift 2 ;;
    --unit=*) unit=${1#--unit=}; shift ;;
    -n | --lines) lines=$2; shift 2 ;;
    --lines=*) lines=${1#--lines=}; shift ;;
    -o | --output)
      if [ "$2" != cat ]; then echo "journalctl stand-in: only '-o cat' is offered" >&2; exit 1; fi
      shift 2 ;;
    --no-pager | -q | --quiet) shift ;;
    *) echo "journalctl: unrecognized option '$1'" >&2; exit 1 ;;
  esac
done
if [ -z "$unit" ]; then echo "journalctl stand-in: give -u UNIT" >&2; exit 1; fi
case "$unit" in *.*) ;; *) unit=$unit.service ;; esac
f="$state/journal/$unit.log"
if [ -s "$f" ]; then tail -n "$lines" "$f"; else echo "-- No entries --"; fi
)SH";

// apt-get [options] command [packages]: logged like systemctl's calls; nothing changes.
const char* const kAptGetStandin = R"SH(#!/bin/bash
state=/etc/ssh-server-fake/state
mkdir -p "$state"
printf 'apt-get %s\n' "$*" >> "$state/calls.log"
exit 0
)SH";

// caddy: every call logged; "version" answers, everything else (validate, run, reload,
// fmt) does nothing and succeeds. The real program, when this machine has it, is what
// tests use to check the installer's settings (scripts/setup installs it).
const char* const kCaddyStandin = R"SH(#!/bin/bash
state=/etc/ssh-server-fake/state
mkdir -p "$state"
printf 'caddy %s\n' "$*" >> "$state/calls.log"
case "${1-}" in
  version) echo "v2.6.2 (ssh-server stand-in)" ;;
esac
exit 0
)SH";

const char* const kCaddyUnit = R"UNIT([Unit]
Description=Caddy

[Service]
User=root
ExecStart=/bin/bash -c 'while true; do sleep 60; done'
)UNIT";

}  // namespace quorvane::testing
