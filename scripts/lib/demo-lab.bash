# The demo's lab: a few simulated terminals with varied parameters on the
# lab's terminal side, for scripts/demo and scripts/screenshots. Sourced inside
# tests/lab/lab-run, where OMBREL_LAB_TERM_NS_1 names the terminal side.

# Versions with and without text (GBK 测试 too), every work mode, even and odd parity, every baud.
DEMO_TERMINALS=(
  --terminal ip=198.18.1.2,mode=0,serial=0x08,version=V1.2,mac=0-26-255-1-2-2
  --terminal ip=198.18.1.10,mode=1,serial=0x19,versionhex=00000000,mac=0-26-255-1-2-10,tcp=502,udp=503
  --terminal ip=198.18.1.11,mode=2,serial=0x0A,version=V2,mac=0-26-255-1-2-11,hostip=198.18.1.200,hostport=6000
  --terminal ip=198.18.1.12,mode=3,serial=0x1B,versionhex=B2E2CAD4,mac=0-26-255-1-2-12
  --terminal ip=198.18.1.13,mode=1,serial=0x18,version=V3.1,mac=2-0-0-0-0-13,gw=198.18.1.254
)

# Starts the terminals; their log (every frame they receive) goes to FILE.
demo_start_terminals() {
  local log=$1 ready=$2 last
  for last in 10 11 12 13; do
    ip -n "$OMBREL_LAB_TERM_NS_1" addr replace "198.18.1.$last/24" dev eth0
  done
  ip netns exec "$OMBREL_LAB_TERM_NS_1" "$OMBREL_TERMINAL" "${DEMO_TERMINALS[@]}" \
    --log "$log" --ready-file "$ready" >/dev/null 2>"$log.err" &
  DEMO_TERMINALS_PID=$!
}

# Builds what the demo runs (into BUILD_DIR) and sets OMBREL, OMBREL_CLI and OMBREL_TERMINAL.
demo_build() {
  local root=$1 build=$2
  bash "$root/scripts/setup" || return 1
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || return 1
  cmake --build "$build" --target ombrel ombrel-cli ombrel-terminal --parallel || return 1
  export OMBREL=$build/app/ombrel OMBREL_CLI=$build/cli/ombrel-cli
  export OMBREL_TERMINAL=$build/tools/ombrel-terminal/ombrel-terminal
}

# Starts the terminals and waits until they listen; WORK is a scratch folder.
demo_ready_terminals() {
  local work=$1
  demo_start_terminals "$work/terminals.log" "$work/ready"
  for _ in $(seq 50); do [ -e "$work/ready" ] && return 0; sleep 0.1; done
  echo "demo: the simulated terminals did not start" >&2
  return 1
}

# The command line asks the running terminals, as a script would.
demo_cli() {
  echo "demo: ombrel-cli ($OMBREL_CLI) asks the same terminals from a script:"
  "$OMBREL_CLI" discover --wait 2 --expect 5
}
