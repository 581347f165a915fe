#!/usr/bin/env bash
# webget -p against its peers on real documentation pages of this machine: generated API and
# manual pages (rustdoc, mdBook, Doxygen, DocBook, gtk-doc, Node.js API), each served from its own
# folder by a loopback server. Per page it prints the files each program fetched, the saved page's
# local links that point at a missing file (target 0), the page's in-page anchors ("#x") that the
# saved copy keeps local (target all), and webget's wall time against wget2 -p -k (target at
# most 1.0x). wget -p -k -nH is the reference for what a complete copy fetches.
#
#   bench/pages_peer.sh [path/to/webget]       (default: build/tools/webget)
#   RUNS=3 bench/pages_peer.sh                 (timed runs per program and page; median)
#   PAGES="name|root|path ..." bench/pages_peer.sh   (pages of your own instead of the found ones)
set -euo pipefail

WEBGET=${1:-${WEBGET:-build/tools/webget}}
RUNS=${RUNS:-3}

[[ -x $WEBGET ]] || { echo "webget not found at '$WEBGET' (build the target webget first)" >&2; exit 1; }
for tool in wget wget2 python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
WEBGET=$(realpath "$WEBGET")

# Every client here talks to 127.0.0.1 only. Real pages name other hosts too (web fonts, CDNs):
# every address but the loopback server's goes to a proxy on a loopback port where nothing
# listens, so such requests fail at once on this machine and nothing leaves it, not even a name
# lookup.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
DEAD_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export http_proxy=http://127.0.0.1:$DEAD_PORT/ https_proxy=http://127.0.0.1:$DEAD_PORT/ ftp_proxy=http://127.0.0.1:$DEAD_PORT/
export all_proxy=http://127.0.0.1:$DEAD_PORT/ no_proxy=127.0.0.1,localhost
export HTTP_PROXY=$http_proxy HTTPS_PROXY=$https_proxy ALL_PROXY=$all_proxy NO_PROXY=$no_proxy

WORK=$(mktemp -d "${TMPDIR:-/tmp}/pages_peer.XXXXXX")
SERVER_PID=
cleanup() {
  [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# The pages: name|folder served as the site root|path of the page below it. Each kind is taken
# from where this machine keeps it; kinds not installed are left out.
find_pages() {
  local rust
  rust=$(ls -d /root/.rustup/toolchains/*/share/doc/rust/html "$HOME"/.rustup/toolchains/*/share/doc/rust/html \
           /usr/share/doc/rust*/html 2>/dev/null | head -1 || true)
  if [[ -n $rust ]]; then
    [[ -f $rust/std/vec/struct.Vec.html ]] && echo "rustdoc|$rust|/std/vec/struct.Vec.html"
    [[ -f $rust/book/ch01-00-getting-started.html ]] && echo "mdBook|$rust/book|/ch01-00-getting-started.html"
  fi
  [[ -f /usr/share/doc/fltk1.3-doc/HTML/index.html ]] && echo "Doxygen|/usr/share/doc/fltk1.3-doc/HTML|/index.html"
  [[ -f /usr/share/doc/valgrind/html/manual-core.html ]] && echo "DocBook|/usr/share/doc/valgrind/html|/manual-core.html"
  [[ -f /usr/share/gtk-doc/html/libtasn1/index.html ]] && echo "gtk-doc|/usr/share/gtk-doc/html/libtasn1|/index.html"
  [[ -f /usr/share/doc/nodejs/api/fs.html ]] && echo "Node.js API|/usr/share/doc/nodejs/api|/fs.html"
  [[ -f /usr/share/doc/python3/index.html ]] && echo "python docs|/usr/share/doc/python3|/index.html"
  return 0
}

# Beside the real pages, one made here: 20,000 hyperlinks and 20,000 images over 200 distinct
# files, the shape that used to take minutes (each link looked up in the whole page).
make_many_links() {
  local site=$WORK/many
  mkdir -p "$site/img"
  for ((k = 0; k < 200; k++)); do head -c $((500 + k)) /dev/urandom > "$site/img/i$k.png"; done
  {
    echo '<html><head><title>20,000 links</title></head><body>'
    for ((i = 0; i < 20000; i++)); do
      echo "<p><a href=\"p$i.html#s\">page $i</a> <img src=\"img/i$((i % 200)).png\" alt=\"$i\"></p>"
    done
    echo '</body></html>'
  } > "$site/index.html"
  echo "20k links|$site|/index.html"
}

if [[ -n ${PAGES:-} ]]; then
  read -r -a PAGE_LIST <<< "$PAGES"
else
  mapfile -t PAGE_LIST < <(find_pages; make_many_links)
fi
[[ ${#PAGE_LIST[@]} -gt 0 ]] || { echo "no documentation pages found on this machine" >&2; exit 1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

start_server() {
  local root=$1
  PORT=$(free_port)
  # Python's own http.server, run as "python3 -m http.server" does, with a deeper accept queue:
  # with its default of 5, eight clients connecting at once lose SYNs and wait a second for the
  # retransmission, at random, whichever program is measured.
  python3 -c 'import runpy, socketserver, sys
socketserver.TCPServer.request_queue_size = 128
sys.argv = ["http.server"] + sys.argv[1:]
runpy.run_module("http.server", run_name="__main__", alter_sys=True)' \
    --bind 127.0.0.1 --directory "$root" "$PORT" >/dev/null 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 100); do
    if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$PORT),1)" 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "the loopback server did not start" >&2
  exit 1
}

stop_server() {
  kill "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=
}

# Wall time of a command in milliseconds (its output discarded, its status ignored).
millis() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }

# Link check of a saved page: local references (href, src, srcset, url() in style) whose file is
# missing, and the in-page anchors of the original page that stay in-page in the copy.
cat > "$WORK/check.py" <<'PY'
import html.parser, os, re, sys, urllib.parse
saved_path, original_path = sys.argv[1], sys.argv[2]
class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.values, self.anchors = [], 0
    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if value is None: continue
            if name in ("href", "src", "background", "poster", "data"):
                self.values.append(value)
                if name == "href" and value.startswith("#"): self.anchors += 1
            elif name == "srcset":
                self.values += [c.strip().split()[0] for c in value.split(",") if c.strip()]
            elif name == "style":
                self.values += re.findall(r"url\(\s*['\"]?([^'\")]+)", value)
def read(path):
    parser = Links()
    with open(path, "rb") as f: parser.feed(f.read().decode("utf-8", "replace"))
    return parser
saved, original = read(saved_path), read(original_path)
base = os.path.dirname(saved_path)
broken = 0
for value in saved.values:
    value = value.strip()
    if not value or value.startswith("#") or re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", value) or value.startswith("//"):
        continue
    target = urllib.parse.unquote(value.split("#")[0].split("?")[0])
    if target and not os.path.exists(os.path.join(base, target)): broken += 1
print(broken, saved.anchors, original.anchors)
PY

count_files() { find "$1" -type f 2>/dev/null | wc -l; }

printf '%-12s %-8s %-8s %-8s %-14s %-14s %-14s %-9s %-9s %s\n' page "webget" "wget" "wget2" \
  "broken:webget" "broken:wget" "anchors kept" "webget ms" "wget2 ms" "ratio"
for entry in "${PAGE_LIST[@]}"; do
  IFS='|' read -r name root path <<< "$entry"
  start_server "$root"
  url="http://127.0.0.1:$PORT$path"
  out=$WORK/out
  rm -rf "$out"
  mkdir -p "$out/webget" "$out/wget" "$out/wget2"
  # One run each for what was fetched and how the copy links.
  "$WEBGET" -p -q -P "$out/webget" "$url" >/dev/null 2>&1 || true
  (cd "$out/wget" && wget -q -p -k -nH "$url" >/dev/null 2>&1 || true)
  (cd "$out/wget2" && wget2 -q -p -k --max-threads=8 "$url" >/dev/null 2>&1 || true)
  page_file=$(basename "$path")
  stem=$(echo "${page_file%.*}" | sed "s/[^A-Za-z0-9.]/_/g")
  webget_page=$(ls "$out/webget"/127.0.0.1*"$stem"* 2>/dev/null | head -1 || true)
  wget_page=$out/wget${path}
  read -r broken_webget anchors_webget anchors_original < <(python3 "$WORK/check.py" "$webget_page" "$root$path")
  read -r broken_wget _ _ < <(python3 "$WORK/check.py" "$wget_page" "$root$path")
  files_webget=$(count_files "$out/webget")
  files_wget=$(count_files "$out/wget")
  files_wget2=$(count_files "$out/wget2")
  # Timed runs, alternating, into fresh folders.
  webget_times=()
  wget2_times=()
  for ((r = 0; r < RUNS; r++)); do
    rm -rf "$out/t"; mkdir -p "$out/t"
    webget_times+=("$(millis "$WEBGET" -p -q -P "$out/t" "$url")")
    rm -rf "$out/t"; mkdir -p "$out/t"
    wget2_times+=("$(cd "$out/t" && millis wget2 -q -p -k --max-threads=8 "$url")")
  done
  webget_ms=$(printf '%s\n' "${webget_times[@]}" | median)
  wget2_ms=$(printf '%s\n' "${wget2_times[@]}" | median)
  ratio=$(awk -v a="$webget_ms" -v b="$wget2_ms" 'BEGIN { printf (b > 0 ? "%.2fx" : "-"), a / b }')
  printf '%-12s %-8s %-8s %-8s %-14s %-14s %-14s %-9s %-9s %s\n' "$name" "$files_webget" "$files_wget" \
    "$files_wget2" "$broken_webget" "$broken_wget" "$anchors_webget/$anchors_original" "$webget_ms" "$wget2_ms" "$ratio"
  stop_server
done
echo "files: files each program saved; broken: local links of the saved page to a missing file (target 0);"
echo "anchors kept: in-page anchors of the saved webget page / of the original (target all);"
echo "ratio: webget's median wall time over wget2's (target at most 1.0x)"
