#!/usr/bin/env bash
# Measures NetKit's servers and client on loopback, side by side with fixed
# anchors in the same run, and writes bench/results.md.
#
#   1. builds a Release tree with the benchmarks (build/bench) and the anchor
#      programs of bench/peers;
#   2. runs the micro-benchmarks of the hot paths;
#   3. for REPS repetitions, starts each server of PEERS in turn on
#      127.0.0.1:PORT and runs wrk keep-alive, wrk with "Connection: close",
#      and both again while IDLE idle keep-alive connections are held open,
#      recording requests/s, p50/p99 latency and, for our processes, the peak
#      RSS of each test;
#   4. downloads a 100 MB body from nginx with our client and with curl;
#   5. summarises (bench/summarize.py): min/median/max over the repetitions,
#      ratios to nginx with 2 workers from the same repetition, the targets.
#
# Run by hand, as root, on a quiet machine (about 15 minutes with the
# defaults): bench/run.sh. Settings (environment): REPS (3), DUR (4 s per
# wrk run), PORT (28080), CONC (50), IDLE (1000), POOL (64, threads kept by
# the pooled scheduler), BACKLOG (511, nkserve's listen queue: nginx's and
# the tool's; the server's default of 15 leaves part of the 1000 idle
# connections in SYN retries for seconds), PEERS, OUT (the raw results folder).
set -u
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=$ROOT/build/bench
PEER_DIR=$ROOT/bench/peers
OUT=${OUT:-$BUILD/results/$(date +%Y%m%d-%H%M%S)}
REPS=${REPS:-3}
DUR=${DUR:-4}
PORT=${PORT:-28080}
CONC=${CONC:-50}
IDLE=${IDLE:-1000}
POOL=${POOL:-64}
BACKLOG=${BACKLOG:-511}
PEERS=${PEERS:-"nginx2 nginx1 httplib python bare portkontrol nkserve nkserve_pool"}
PYTHON=/usr/bin/python3
URL=http://127.0.0.1:$PORT/
mkdir -p "$OUT"
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

SERVER_PID=
HOLDER_PID=
SCRATCH=$(mktemp -d)
chmod 755 "$SCRATCH"  # nginx's workers read the download from it

log() { echo "[$(date +%H:%M:%S)] $*" | tee -a "$OUT/run.log"; }

cleanup() {
  [ -n "$HOLDER_PID" ] && kill "$HOLDER_PID" 2>/dev/null
  [ -n "$SERVER_PID" ] && kill -TERM "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  rm -rf "$SCRATCH"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- 1. Build --------------------------------------------------------------------

log "building into $BUILD"
app=OFF
pkg-config --exists Qt6Widgets 2>/dev/null && app=ON
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNK_BUILD_BENCH=ON \
  -DNK_BUILD_TESTS=OFF -DNK_BUILD_APP=$app >"$OUT/cmake.log" 2>&1 || {
  log "cmake failed, see $OUT/cmake.log"; exit 1; }
targets=$(cmake --build "$BUILD" --target help 2>/dev/null)
wanted=()
for target in nk_hotpaths_bench nk_tcp_page_server nkserve nkget portkontrol; do
  grep -q "^$target:" <<<"$targets" && wanted+=("$target")
done
cmake --build "$BUILD" -j "$(nproc)" --target "${wanted[@]}" >"$OUT/build.log" 2>&1 || {
  log "build failed, see $OUT/build.log"; exit 1; }
mkdir -p "$BUILD/peers"
gcc -O2 -Wall -pthread "$PEER_DIR/bare_server.c" -o "$BUILD/peers/bare_server" || exit 1
if [ ! -x "$BUILD/peers/httplib_server" ] || [ "$PEER_DIR/httplib_server.cpp" -nt "$BUILD/peers/httplib_server" ]; then
  g++ -O2 -std=c++17 "$PEER_DIR/httplib_server.cpp" $(pkg-config --cflags --libs cpp-httplib) \
    -pthread -o "$BUILD/peers/httplib_server" || log "httplib_server not built (libcpp-httplib-dev?)"
fi
program() {  # the built program of that name, or nothing
  find "$BUILD" -name "$1" -type f -perm -u+x 2>/dev/null | head -1
}
PORTKONTROL=$(program portkontrol)
NKSERVE=$(program nkserve)
NKGET=$(program nkget)

{
  echo "date: $(date -u +%FT%TZ)"
  echo "commit: $(git rev-parse --short HEAD 2>/dev/null)"
  echo "cpus: $(nproc)"
  uname -r
  nginx -v 2>&1
  wrk -v 2>&1 | head -1
  curl --version | head -1
  echo "reps=$REPS dur=${DUR}s conc=$CONC idle=$IDLE pool=$POOL backlog=$BACKLOG peers=$PEERS"
} >"$OUT/env.txt" 2>&1

# ---- 2. Micro-benchmarks ---------------------------------------------------------

log "micro-benchmarks"
"$BUILD/bench/nk_hotpaths_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$OUT/micro.json" --benchmark_out_format=json \
  >/dev/null 2>"$OUT/micro.log" || log "micro-benchmarks failed, see $OUT/micro.log"

# ---- 3. Servers under wrk --------------------------------------------------------

busy_pct() {  # CPU busy % of the whole machine over 1 s (others' load shows up here)
  local a b i ta=0 tb=0
  read -ra a < <(head -1 /proc/stat); sleep 1; read -ra b < <(head -1 /proc/stat)
  for i in 1 2 3 4 5 6 7 8; do ta=$((ta + a[i])); tb=$((tb + b[i])); done
  local idle=$(((b[4] + b[5]) - (a[4] + a[5]))) total=$((tb - ta))
  echo $((total > 0 ? 100 * (total - idle) / total : 0))
}

nginx_conf() {  # $1 = worker processes, $2 = prefix folder; answers every path with the page
  "$PYTHON" - "$1" "$2" "$PORT" "$PEER_DIR/page.html" <<'PY'
import sys
workers, prefix, port, page = sys.argv[1:5]
body = open(page, encoding="utf-8").read()
assert "$" not in body
escaped = body.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
print(f"""worker_processes {workers};
pid {prefix}/nginx.pid;
events {{ worker_connections 8192; }}
http {{
  access_log off;
  client_body_temp_path {prefix}/client_body;
  proxy_temp_path {prefix}/proxy;
  fastcgi_temp_path {prefix}/fastcgi;
  uwsgi_temp_path {prefix}/uwsgi;
  scgi_temp_path {prefix}/scgi;
  server {{
    listen 127.0.0.1:{port};
    location / {{ default_type text/html; return 200 "{escaped}"; }}
    location /big {{ root {prefix}; }}
  }}
}}""")
PY
}

ours() {  # true for the peers that are our own processes (RSS is recorded)
  case $1 in portkontrol | nkserve | nkserve_pool | tcp_page | tcp_page_pool) return 0 ;; esac
  return 1
}

peer_command() {  # prints nothing when the peer's program is missing
  case $1 in
    nginx1 | nginx2)
      mkdir -p "$SCRATCH/nginx"
      nginx_conf "${1#nginx}" "$SCRATCH/nginx" >"$SCRATCH/nginx/nginx.conf"
      echo "nginx -p $SCRATCH/nginx -c $SCRATCH/nginx/nginx.conf -e $SCRATCH/nginx/error.log -g 'daemon off;'" ;;
    httplib) [ -x "$BUILD/peers/httplib_server" ] && echo "$BUILD/peers/httplib_server $PORT $PEER_DIR/page.html" ;;
    python) echo "$PYTHON $PEER_DIR/py_server.py $PORT $PEER_DIR/page.html" ;;
    bare) echo "$BUILD/peers/bare_server $PORT $PEER_DIR/page.html" ;;
    portkontrol)
      # The echo service is a loopback port that refuses at once: the tool
      # then shows an empty public address and serves as usual.
      [ -n "$PORTKONTROL" ] && echo "$PORTKONTROL --terminal --bind 127.0.0.1 --port $PORT --echo-url http://127.0.0.1:9/" ;;
    nkserve) [ -n "$NKSERVE" ] && echo "$NKSERVE --keep-alive --listen-queue $BACKLOG --page $PEER_DIR/page.html 127.0.0.1 $PORT" ;;
    nkserve_pool) [ -n "$NKSERVE" ] && echo "$NKSERVE --keep-alive --pool $POOL --listen-queue $BACKLOG --page $PEER_DIR/page.html 127.0.0.1 $PORT" ;;
    tcp_page) echo "$BUILD/bench/nk_tcp_page_server $PORT $PEER_DIR/page.html --keep-alive" ;;
    tcp_page_pool) echo "$BUILD/bench/nk_tcp_page_server $PORT $PEER_DIR/page.html --keep-alive --pool $POOL" ;;
  esac
}

start_peer() {  # $1 = peer; false when it is missing or does not answer
  local command
  command=$(peer_command "$1")
  if [ -z "$command" ]; then
    log "peer $1: not built, skipped"
    return 1
  fi
  if curl -s -o /dev/null --max-time 2 "$URL"; then
    log "something already answers on $URL; set PORT to a free port"
    exit 1
  fi
  log "machine busy before $1 (1 s, nothing of ours running): $(busy_pct)%"
  bash -c "exec $command" >>"$OUT/server_$1.log" 2>&1 &
  SERVER_PID=$!
  local tries
  for tries in $(seq 100); do
    curl -s -o /dev/null --max-time 1 "$URL" && break
    sleep 0.1
  done
  local answer
  answer=$(curl -s -o /dev/null --max-time 2 -w '%{http_code} %{size_download}' "$URL")
  log "peer $1 (pid $SERVER_PID): GET $answer"
  if [ "${answer%% *}" != 200 ]; then
    log "peer $1 did not answer; skipped"
    stop_peer
    return 1
  fi
}

stop_peer() {
  kill -TERM "$SERVER_PID" 2>/dev/null
  local tries
  for tries in $(seq 100); do
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$SERVER_PID" 2>/dev/null
  wait "$SERVER_PID" 2>/dev/null
  SERVER_PID=
  rm -rf "$SCRATCH/nginx"
  sleep 1
}

# run_wrk FILE-PREFIX PEER [wrk options]: one wrk run, with the peak RSS of
# our process over it (the peak is reset first).
run_wrk() {
  local prefix=$1 peer=$2
  shift 2
  ours "$peer" && echo 5 >"/proc/$SERVER_PID/clear_refs" 2>/dev/null
  wrk -t2 -c"$CONC" -d"${DUR}s" --latency "$@" "$URL" >"${prefix}.txt" 2>&1
  if ours "$peer"; then
    grep VmHWM "/proc/$SERVER_PID/status" >"${prefix}.rss" 2>/dev/null
  fi
}

hold_idle() {  # $1 = holder output file; returns once the connections are held
  "$PYTHON" "$PEER_DIR/idle_conns.py" 127.0.0.1 "$PORT" "$IDLE" "$((DUR + 1))" 10 >"$1" 2>&1 &
  HOLDER_PID=$!
  local tries
  for tries in $(seq 150); do
    grep -q '^ready' "$1" && break
    sleep 0.1
  done
}

# Keep-alive runs ask for it in every request: our server keeps a connection
# only when asked ("Connection: keep-alive"), not by the HTTP/1.1 default.
run_tests() {  # $1 = repetition, $2 = peer
  local prefix=$OUT/r$1_$2
  log "r$1 $2: keep-alive"
  run_wrk "${prefix}_ka" "$2" -H 'Connection: keep-alive'
  sleep 1
  log "r$1 $2: Connection: close"
  run_wrk "${prefix}_close" "$2" -H 'Connection: close'
  sleep 1
  for test in ka close; do
    log "r$1 $2: $IDLE idle connections + $test"
    hold_idle "${prefix}_${test}idle.holder"
    if [ $test = ka ]; then
      run_wrk "${prefix}_${test}idle" "$2" -H 'Connection: keep-alive'
    else
      run_wrk "${prefix}_${test}idle" "$2" -H 'Connection: close'
    fi
    wait "$HOLDER_PID"
    HOLDER_PID=
    sleep 1
  done
}

for rep in $(seq "$REPS"); do
  for peer in $PEERS; do
    start_peer "$peer" || continue
    run_tests "$rep" "$peer"
    stop_peer
  done
done

# ---- 4. Client download ----------------------------------------------------------

download() {  # $1 = name, $2... = command writing the body to standard output
  local start end size
  start=$(date +%s.%N)
  size=$("${@:2}" 2>>"$OUT/download_$1.log" | wc -c)
  end=$(date +%s.%N)
  if [ "$size" = 100000000 ]; then
    echo "$1 $("$PYTHON" -c "print(f'{$end - $start:.3f}')")" >>"$OUT/download.txt"
  else
    log "download by $1 gave $size bytes"
  fi
}

if [ -n "$NKGET" ] && start_peer nginx2; then
  head -c 100000000 /dev/urandom >"$SCRATCH/nginx/big"
  chmod 644 "$SCRATCH/nginx/big"
  for rep in $(seq "$REPS"); do
    log "r$rep: download of 100 MB, curl and ours (nkget)"
    download curl curl -s "${URL}big"
    download ours "$NKGET" "${URL}big"
  done
  stop_peer
fi

# ---- 5. Summary --------------------------------------------------------------------

log "summary"
"$PYTHON" "$ROOT/bench/summarize.py" "$OUT" "$ROOT/bench/results.md"
