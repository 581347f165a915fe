#!/usr/bin/env bash
# webget against wget on the same page with its requisites: which files each fetched, how each
# rewrote the page's links, and the wall time of both. The page links RESOURCES files (images,
# scripts, style sheets); a loopback server waits LATENCY_MS before every response, a stand-in
# for a distant server. Target: webget at least 3 times faster than wget -p -k -nH.
#
#   bench/webget_peer.sh [path/to/webget]       (default: build/tools/webget)
#   RESOURCES=100 LATENCY_MS=5 RUNS=5 THREADS=8 bench/webget_peer.sh
set -euo pipefail

WEBGET=${1:-${WEBGET:-build/tools/webget}}
RESOURCES=${RESOURCES:-100}
LATENCY_MS=${LATENCY_MS:-5}
RUNS=${RUNS:-5}
# Parallel transfers of webget; empty = its default.
THREADS=${THREADS:-}

[[ -x $WEBGET ]] || { echo "webget not found at '$WEBGET' (build the target webget first)" >&2; exit 1; }
command -v wget >/dev/null || { echo "wget is not installed" >&2; exit 1; }
WEBGET=$(realpath "$WEBGET")

# Every client here talks to 127.0.0.1 only, never through a proxy from the environment.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

WORK=$(mktemp -d "${TMPDIR:-/tmp}/webget_peer.XXXXXX")
SERVER_PID=
cleanup() {
  [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# The fixture site: one page, its resources spread over three folders, each name used once.
SITE=$WORK/site
mkdir -p "$SITE/img" "$SITE/js" "$SITE/css"
{
  echo '<html><head><title>Peer fixture</title>'
  for ((i = 0; i < RESOURCES; i++)); do
    case $((i % 5)) in
      0) echo "<link rel=\"stylesheet\" href=\"css/s$i.css\">"
         head -c $((1000 + i * 37)) /dev/zero | tr '\0' 'c' > "$SITE/css/s$i.css" ;;
      1) echo "<script src=\"js/j$i.js\"></script>"
         head -c $((1500 + i * 41)) /dev/zero | tr '\0' 'j' > "$SITE/js/j$i.js" ;;
      *) echo "<img src=\"img/i$i.png\">"
         head -c $((4000 + i * 97)) /dev/urandom > "$SITE/img/i$i.png" ;;
    esac
  done
  echo '</head><body><a href="elsewhere.html">not a requisite</a></body></html>'
} > "$SITE/index.html"

# HTTP/1.1 with keep-alive, a thread per connection, the latency before every response.
cat > "$WORK/server.py" <<'PY'
import http.server, socketserver, sys, time, functools
latency = float(sys.argv[2]) / 1000.0
class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body go out in separate writes; without this the client's delayed
    # acknowledgement would add some 40 ms to every keep-alive response and swamp the latency.
    disable_nagle_algorithm = True
    def send_head(self):
        time.sleep(latency)
        return super().send_head()
    def log_message(self, *args):
        pass
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 128
server = Server(("127.0.0.1", 0), functools.partial(Handler, directory=sys.argv[1]))
print(server.server_address[1], flush=True)
server.serve_forever()
PY
python3 "$WORK/server.py" "$SITE" "$LATENCY_MS" > "$WORK/port" &
SERVER_PID=$!
for _ in $(seq 100); do [[ -s $WORK/port ]] && break; sleep 0.05; done
PORT=$(cat "$WORK/port")
URL="http://127.0.0.1:$PORT/index.html"

now() { date +%s.%N; }
# Runs "$@" RUNS times in fresh directories below $1 and prints the best wall time in seconds.
best_of() {
  local base=$1; shift
  local best=
  for ((r = 0; r < RUNS; r++)); do
    rm -rf "$base"; mkdir -p "$base"
    local start end
    start=$(now)
    (cd "$base" && "$@" >/dev/null 2>"$base.log") || { echo "'$*' failed:" >&2; cat "$base.log" >&2; exit 1; }
    end=$(now)
    best=$(python3 -c "a=$end-$start; b='$best'; print(a if not b or a < float(b) else b)")
  done
  printf '%.3f' "$best"
}

WGET_TIME=$(best_of "$WORK/wget" wget -q -p -k -nH "$URL")
OURS_TIME=$(best_of "$WORK/ours" "$WEBGET" -q -p ${THREADS:+--threads "$THREADS"} -P . "$URL")

echo "Page with $RESOURCES resources, ${LATENCY_MS} ms latency per request, best of $RUNS runs," \
     "webget with ${THREADS:-its default number of} parallel transfers"
echo
echo "== Files fetched"
(cd "$WORK/wget" && find . -type f | sed 's|^\./||' | sort) > "$WORK/wget.files"
(cd "$WORK/ours" && find . -type f | sed 's|^\./||' | sort) > "$WORK/ours.files"
echo "wget -p -k -nH: $(wc -l < "$WORK/wget.files") files, e.g. $(head -3 "$WORK/wget.files" | tr '\n' ' ')"
echo "webget -p:      $(wc -l < "$WORK/ours.files") files, e.g. $(head -3 "$WORK/ours.files" | tr '\n' ' ')"
# The same resources under each tool's naming: wget keeps the folders, webget flattens them into
# host_name; compare by the last path segment.
sed 's|.*/||' "$WORK/wget.files" | sort > "$WORK/wget.names"
sed 's|^127\.0\.0\.1_||' "$WORK/ours.files" | sort > "$WORK/ours.names"
if diff -q "$WORK/wget.names" "$WORK/ours.names" >/dev/null; then
  echo "same resources fetched by both"
else
  echo "differences (< wget only, > webget only):"
  diff "$WORK/wget.names" "$WORK/ours.names" | grep '^[<>]' | head -20 || true
fi

echo
echo "== Links in the saved page (first of each kind)"
show_links() {
  local page=$1
  for attr in 'href="css/[^"]*"\|href="[^"]*\.css"' 'src="[^"]*\.js"' 'src="[^"]*\.png"' 'href="[^"]*elsewhere[^"]*"'; do
    grep -o "$attr" "$page" | head -1
  done | sed 's/^/  /'
}
echo "wget:";   show_links "$WORK/wget/index.html"
echo "webget:"; show_links "$WORK/ours/127.0.0.1_index.html"

echo
echo "== Wall time"
echo "wget -p -k -nH: ${WGET_TIME} s"
echo "webget -p:      ${OURS_TIME} s"
python3 -c "print('webget is %.1fx faster (target: 3x)' % ($WGET_TIME / $OURS_TIME))"
