#!/usr/bin/env bash
# The main job for a newcomer: set the machine up, build everything, fetch a small page with its
# images and style sheet from a local server on 127.0.0.1 with webget (the download library's
# command-line front end), show the files and the rewritten links, then show where the project
# stands. The bootstrapper itself is not built yet; until it is, webget is the demonstration.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

echo "== setup"
scripts/setup.sh
echo "== configure (preset default, build directory build/)"
cmake --preset default >/dev/null
echo "== build"
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)"

for program in build/startup/startkalvenka build/tools/webget; do
  if [[ -x "$program" ]]; then
    echo
    echo "Built program: $program"
  fi
done

# A small site served on 127.0.0.1 only: a page, a style sheet with a background image, an image
# linked twice and a link to another page that is not fetched.
demo_webget() {
  local work site out port server_pid
  work=$(mktemp -d)
  site="$work/site"
  out="$work/out"
  mkdir -p "$site/img" "$site/css" "$out"
  cat >"$site/index.html" <<'HTML'
<html><head><title>Demo page</title><link rel="stylesheet" href="css/style.css"></head>
<body background="img/back.gif">
<h1>Hello from the local demo site</h1>
<img src="img/logo.gif" alt="logo"> <img src="img/logo.gif" alt="again">
<a href="other.html">another page</a>
</body></html>
HTML
  printf 'body { color: #333; }\n' >"$site/css/style.css"
  printf 'GIF89a\001\000\001\000\000\000\000;' >"$site/img/logo.gif"
  printf 'GIF89a\001\000\001\000\000\000\000;' >"$site/img/back.gif"
  echo "<html><body>other</body></html>" >"$site/other.html"

  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site" >"$work/server.log" 2>&1 &
  server_pid=$!
  trap 'kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' RETURN
  for _ in $(seq 1 50); do
    python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && break
    sleep 0.1
  done

  echo
  echo "== webget -p http://127.0.0.1:$port/index.html (a page with its images and style sheet)"
  # The local server needs no proxy; make sure none from the environment is used.
  env -u http_proxy -u https_proxy -u all_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY \
    build/tools/webget -p -P "$out" "http://127.0.0.1:$port/index.html"
  echo
  echo "== files written to the download directory"
  (cd "$out" && ls -l)
  echo
  echo "== the saved page, its links pointing at the local copies"
  cat "$out"/*index.html
}

if [[ -x build/tools/webget ]]; then
  demo_webget
fi

# Folder, library, what it is for: the layers from the lowest up.
layers=(
  "framework|kal_framework|runtime: text types, format, exceptions, objects, events, threads and locks"
  "resources|kal_resources|the replaceable string table (English download texts, Czech captions)"
  "platform|kal_platform|operating system calls: internet client, folders, registry store, windowing"
  "support|kal_support|string, path and conversion helpers; settings storage; application services"
  "web/bases|kal_web_bases|component base classes"
  "ui/sync|kal_ui_sync|cross-thread call marshalling"
  "transfer|kal_transfer|error vocabulary, cookies, URLs, internet options, download queue and workers"
  "html|kal_html|markup tokenizer, HTML object and link table"
  "config|kal_config|web configuration store, dial-up wrapper"
  "web|kal_web|the web download component and its page retrieval driver"
  "ui|-|the download progress window"
  "startup|-|the startkalvenka program: main window, message dialog, download set-up"
  "tools|webget|the webget command"
)

echo
echo "StartKalvenka: what is built so far"
echo
for entry in "${layers[@]}"; do
  IFS='|' read -r folder library purpose <<<"$entry"
  modules=""
  if [[ -d "$folder" ]]; then
    modules=$(find "$folder" -maxdepth 1 -name '*.h' -printf '%f\n' | sed 's/\.h$//' | sort | paste -sd' ' -)
  fi
  if [[ -n "$modules" ]]; then
    printf '  started     %-10s %s\n' "$folder/" "$purpose"
    echo "$modules" | fold -s -w 72 | sed 's/ *$//; 1s/^/              so far: /; 2,$s/^/                      /'
  else
    printf '  to come     %-10s %s\n' "$folder/" "$purpose"
  fi
done
tests=$(find tests -name '*_test.cpp' | wc -l)
echo
echo "  $tests test suites; run them with scripts/test.sh (add --all for the sanitizer builds)."
echo "  Next: the windowing backends, the download window, the message dialog and the"
echo "  startkalvenka bootstrapper itself."
