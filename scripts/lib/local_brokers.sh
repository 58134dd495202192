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
# the user keyring. The persistent keyring lets only its possessors search it, so the removal runs
# in a session keyring of its own (gone when it ends) with both keyrings linked in.
forget_scoped_credentials() {
  local scope=$1
  keyctl session - bash -c '
    scope=$1
    keyctl get_persistent @s >/dev/null 2>&1
    keyctl link @u @s >/dev/null 2>&1
    for name in username password; do
      while id=$(keyctl search @s user "quorvex/$scope:$name" 2>/dev/null); do
        keyctl invalidate "$id" >/dev/null 2>&1 || break
      done
    done
  ' forget "$scope" >/dev/null 2>&1 || true
}
