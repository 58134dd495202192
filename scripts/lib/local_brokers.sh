# Shell functions for scripts that run quorvex-cli against the local simulators (the demo, the JSON
# schema test, the status benchmark). Source it; it sets nothing else.
#
#   start_simulator NAME PROGRAM SCENARIO DIR   starts PROGRAM with SCENARIO on a free loopback
#                                               port, waits until DIR/NAME.port holds the port;
#                                               its log is DIR/NAME.log
#   stop_simulators                             stops every simulator started so far
#   forget_scoped_credentials SCOPE             removes the username and password that runs with
#                                               QUORVEX_KEYRING_SCOPE=SCOPE stored

simulator_pids=()

start_simulator() {
  local name=$1 program=$2 scenario=$3 dir=$4 pid
  "$program" --scenario "$scenario" --port 0 --port-file "$dir/$name.port" \
    >"$dir/$name.log" 2>&1 &
  pid=$!
  simulator_pids+=("$pid")
  for _ in $(seq 200); do
    [[ -s "$dir/$name.port" ]] && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  cat "$dir/$name.log" >&2
  echo "$name did not start listening" >&2
  return 1
}

stop_simulators() {
  local pid
  for pid in "${simulator_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  simulator_pids=()
}

# The client keeps its secrets in the user's persistent keyring when the kernel has one, else in
# the user keyring; the scope's entries are looked for in both.
forget_scoped_credentials() {
  local scope=$1 persistent name ring id
  persistent=$(keyctl get_persistent @p 2>/dev/null || true)
  for name in username password; do
    for ring in @u $persistent; do
      if id=$(keyctl search "$ring" user "quorvex/$scope:$name" 2>/dev/null); then
        keyctl invalidate "$id" >/dev/null 2>&1 || true
      fi
    done
  done
}
