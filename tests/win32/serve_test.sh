#!/usr/bin/env bash
# kelvix-host.exe --serve under Wine, asked by Linux's curl over loopback:
#   serve_test.sh WINE_RUN PREFIX HOST_EXE MODULE_DLL FAKES_DIR SCRATCH
# Lays the host out as installed with the stand-ins beside the module,
# serves on a port the system picks, checks /metrics and /readings.json hold
# the stand-ins' sensors, the page's headers and the Host check, that a
# second server cannot take the port and that slow and silent clients hold
# up no scrape, then stops it with Ctrl-C (Wine turns SIGINT into the
# console's Ctrl-C event) and serves on the same port again. Every wait is
# bounded.
set -euo pipefail

wine_run=$1 prefix=$2 host_exe=$3 module_dll=$4 fakes=$5 scratch=$6

fail() {
  echo "FAIL: $*" >&2
  for log in "$scratch"/server*.log; do
    [[ -f $log ]] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch/bin" "$scratch/lib/kelvix"
cp "$host_exe" "$scratch/bin/kelvix-host.exe"
cp "$module_dll" "$fakes/GetCoreTempInfo.dll" "$fakes/nvsdk.dll" "$scratch/lib/kelvix/"
printf '%s\n' 'coretemp_result 1' 'coretemp_cpus 1' 'coretemp_cores 2' 'coretemp_temps 40 41.5' \
  'coretemp_loads 10 20' 'nvsdk_result 3' 'nvsdk_values 40 41 42' >"$scratch/script.txt"
# Wine shows the Linux root as drive Z:.
export KELVIX_FAKE_SCRIPT="Z:${scratch//\//\\}\\script.txt"

servers=()
trap 'for pid in "${servers[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done' EXIT

# start_server NAME ADDRESS [OPTION...]: runs it in the background; its pid
# in $server.
start_server() {
  "$wine_run" "$prefix" "$scratch/bin/kelvix-host.exe" --serve "$2" --interval 0.2 "${@:3}" \
    </dev/null >"$scratch/$1.log" 2>&1 &
  server=$!
  servers+=("$server")
}

# wait_for_port LOG PID: the port the server announces, once it listens;
# fails when it ends first.
wait_for_port() {
  local line ended
  for _ in $(seq 600); do
    ended=
    kill -0 "$2" 2>/dev/null || ended=1
    line=$(grep -o 'serving http://127\.0\.0\.1:[0-9]*/' "$1" || true)
    if [[ -n $line ]]; then
      line=${line##*:}
      echo "${line%/}"
      return
    fi
    [[ -z $ended ]] || return 1
    sleep 0.1
  done
  return 1
}

# wait_for_exit PID: its exit status in $status, or 124 if it is still
# running after 30 s. (Not in a subshell: only this shell can wait for it.)
wait_for_exit() {
  status=124
  for _ in $(seq 300); do
    if ! kill -0 "$1" 2>/dev/null; then
      status=0
      wait "$1" || status=$?
      return
    fi
    sleep 0.1
  done
}

# fetch PATH TEXT...: the server's answer at PATH once it holds every TEXT
# (the first round may not be in yet).
fetch() {
  local path=$1 body
  shift
  for _ in $(seq 50); do
    body=$(curl --silent --show-error --fail --max-time 5 "http://127.0.0.1:$port$path") || true
    local missing=
    for text in "$@"; do [[ $body == *"$text"* ]] || missing=$text; done
    [[ -z $missing ]] && return
    sleep 0.1
  done
  fail "$path lacks '$missing'; it answered: $body"
}

stop_server() {
  kill -INT "$server"
  wait_for_exit "$server"
  [[ $status == 0 ]] || fail "Ctrl-C: the server ended with status $status (124: still running)"
  [[ $(tail -n 1 "$1") == *"kelvix-host: stopped"* ]] || fail "Ctrl-C: the server did not stop cleanly"
}

start_server server 127.0.0.1:0
port=$(wait_for_port "$scratch/server.log" "$server") || fail "the server did not listen (within 60 s)"

fetch /metrics \
  'kelvix_source_up{source="coretemp"} 1' \
  'kelvix_temperature_celsius{source="coretemp",index="2",sensor="core 2"} 41.5' \
  'kelvix_load_ratio{source="coretemp",index="1",sensor="core 1"} 0.1' \
  'kelvix_temperature_celsius{source="nvgpu",index="3",sensor="GPU 2"} 42'
fetch /readings.json \
  '{"index":2,"name":"core 2","temperature":41.5,"load":20}' \
  '{"index":3,"name":"GPU 2","temperature":42,"load":null}'

# The port is this server's alone while it listens.
start_server server-second "127.0.0.1:$port"
second=$server
wait_for_exit "$second"
[[ $status == 2 ]] || fail "a second server on port $port ended with status $status, not 2"
grep -q "cannot listen on 127.0.0.1 port $port" "$scratch/server-second.log" ||
  fail "the second server did not say the port is taken"

# The page's security headers, and gzip's absence (this build serves
# identity only) even when asked.
headers=$(curl --silent --show-error --max-time 5 --head -H 'Accept-Encoding: gzip' "http://127.0.0.1:$port/") ||
  fail "HEAD / failed"
for header in 'X-Content-Type-Options: nosniff' 'X-Frame-Options: DENY' "Content-Security-Policy: default-src 'none'"; do
  [[ $headers == *"$header"* ]] || fail "the page lacks '$header': $headers"
done
[[ $headers != *"Content-Encoding"* ]] || fail "the page came encoded: $headers"
# OpenMetrics to a scraper that asks for it; the answer varies with Accept
# alone, as this build has no other coding.
om_headers=$(curl --silent --show-error --max-time 5 -D - -o "$scratch/metrics.om" \
  -H 'Accept: application/openmetrics-text;version=1.0.0,text/plain;version=0.0.4;q=0.5' \
  "http://127.0.0.1:$port/metrics") || fail "GET /metrics as OpenMetrics failed"
[[ $om_headers == *$'Content-Type: application/openmetrics-text; version=1.0.0; charset=utf-8\r'* ]] ||
  fail "OpenMetrics was not answered as such: $om_headers"
[[ $om_headers == *$'Vary: Accept\r'* ]] || fail "/metrics does not vary with Accept: $om_headers"
[[ $(tail -n 1 "$scratch/metrics.om") == "# EOF" ]] || fail "the OpenMetrics body does not end with # EOF"
[[ $(curl --silent --max-time 5 -o /dev/null -w '%{http_code}' -H 'Host: attacker.example' \
  "http://127.0.0.1:$port/readings.json") == 421 ]] || fail "a foreign Host was not refused"

# Slowloris clients (a header begun, never ended) and silent ones hold up
# no scrape, nor Ctrl-C. Past 64 from one address the server closes the
# oldest: writing to those must not end this script.
trap '' PIPE
slow=()
for _ in $(seq 40); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: ' >&"$fd"
  slow+=("$fd")
done
for _ in $(seq 100); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  slow+=("$fd")
done
for round in 1 2 3; do
  for fd in "${slow[@]:0:40}"; do printf 'a' >&"$fd" 2>/dev/null || true; done
  curl --silent --show-error --fail --max-time 2 "http://127.0.0.1:$port/metrics" | grep -q 'sensor="core 2"} 41.5' ||
    fail "scrape $round under slowloris clients got no answer within 2 s"
  sleep 0.5
done

server=${servers[0]}
stop_server "$scratch/server.log"
for fd in "${slow[@]}"; do exec {fd}>&-; done

# Released: a new server takes the same port at once, past the connections
# the first one closed.
start_server server-again "127.0.0.1:$port"
[[ $(wait_for_port "$scratch/server-again.log" "$server") == "$port" ]] || fail "port $port was not free again"
fetch /metrics 'sensor="core 2"} 41.5'
stop_server "$scratch/server-again.log"

# No TLS library in this build: --web-config is refused, not ignored.
printf 'basic_auth_users:\n' >"$scratch/web.yml"
start_server server-web-config 127.0.0.1:0 --web-config "Z:${scratch//\//\\}\\web.yml"
wait_for_exit "$server"
[[ $status == 2 ]] || fail "--web-config: the server ended with status $status, not 2"
grep -q "serves plain HTTP only" "$scratch/server-web-config.log" || fail "--web-config was not refused"
echo "kelvix-host.exe --serve answered curl on port $port and stopped cleanly"
