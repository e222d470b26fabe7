#!/usr/bin/env bash
# Stops the development host started by start.sh from the same state dir: ends
# the nginx master by the pid in <state-dir>/nginx.pid (its workers exit with
# it) and waits until it has gone. Stopping a host that is not running is fine.
set -euo pipefail

[[ $# -eq 1 && -n "$1" ]] || { echo "usage: $0 <state-dir>" >&2; exit 2; }
state_dir=$1
pid_file="$state_dir/nginx.pid"

if [[ ! -s "$pid_file" ]]; then
  echo "devhost: not running (no $pid_file)"
  exit 0
fi
pid=$(<"$pid_file")
[[ "$pid" =~ ^[0-9]+$ ]] || { echo "stop.sh: $pid_file does not hold a process id: '$pid'" >&2; exit 1; }

# The pid may have been reused since: only end it if it is this host's master.
abs_state_dir=$(cd -- "$state_dir" && pwd)
is_our_master() {
  local cmd
  cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
  [[ "$cmd" == *"nginx: master process"* && "$cmd" == *"$abs_state_dir/nginx.conf"* ]]
}

# Worker pids, read before the master goes, for the unlikely SIGKILL path.
children_of() {
  local stat_file rest
  for stat_file in /proc/[0-9]*/stat; do
    rest=$(<"$stat_file") 2>/dev/null || continue
    rest=${rest##*) }
    read -r _ ppid _ <<<"$rest"
    [[ "$ppid" == "$1" ]] && { local d=${stat_file#/proc/}; echo "${d%/stat}"; }
  done
  return 0
}

if ! is_our_master; then
  echo "devhost: not running (pid $pid from $pid_file is gone or not this host's nginx)"
  rm -f -- "$pid_file"
  exit 0
fi

# Gone, or a zombie waiting for its parent to collect it (which happens when
# the caller made itself a subreaper and so became nginx's parent).
has_exited() {
  local stat
  stat=$(<"/proc/$pid/stat") 2>/dev/null || return 0
  stat=${stat##*) }
  [[ "${stat:0:1}" == "Z" ]]
}

kill -TERM "$pid"
for _ in $(seq 1 100); do
  if has_exited; then
    rm -f -- "$pid_file"
    echo "devhost: stopped nginx master pid $pid"
    exit 0
  fi
  sleep 0.1
done

echo "stop.sh: nginx master pid $pid did not exit within 10 s of SIGTERM; sending SIGKILL" >&2
workers=$(children_of "$pid")
kill -KILL "$pid" 2>/dev/null || true
for w in $workers; do kill -KILL "$w" 2>/dev/null || true; done
for _ in $(seq 1 50); do
  has_exited && { rm -f -- "$pid_file"; exit 0; }
  sleep 0.1
done
echo "stop.sh: nginx master pid $pid is still running" >&2
exit 1
