#!/usr/bin/env bash
# The bootstrapper at work on this machine: set the machine up, build startkalvenka, make a signing
# key on the spot, serve a small demo launcher "vizivoreverud.exe" and its signature
# (vizivoreverud.exe.minisig) from a local HTTP server on 127.0.0.1, run startkalvenka with that
# key from a temporary directory against that server and show that the launcher it downloaded was
# verified and started. A real window appears when a display is available; otherwise the terminal
# shows the progress.
#
#   scripts/demo.sh            the signature verifies and the launcher runs
#   scripts/demo.sh --tampered the launcher is changed after signing: it is refused, nothing runs
#   scripts/demo.sh --fail     the server has no launcher: the Czech failure message appears
#   scripts/demo.sh --webget   also fetch a small page with its images and style sheet with webget
#   scripts/demo.sh --windows  the Windows build: startkalvenka.exe under Wine (under a virtual X
#                              display when there is none), the launcher a small Windows program
#                              (combines with --tampered and --fail)
#
# The server and the temporary directory are removed on exit. KAL_BUILD_DIR names another build
# directory than build/ (configured with the default preset; build-windows/ with --windows).
set -euo pipefail

fail=0
tampered=0
webget=0
windows=0
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    --fail) fail=1 ;;
    --tampered) tampered=1 ;;
    --webget) webget=1 ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown option $arg (try --help)" >&2; exit 2 ;;
  esac
done

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

if [[ $windows -eq 1 && $webget -eq 1 ]]; then
  echo "demo: --webget runs the Linux build; run it without --windows" >&2
  exit 2
fi
if [[ $windows -eq 1 ]]; then
  echo "== setup (with the Windows build's tools)"
  scripts/setup.sh --windows
  build=${KAL_BUILD_DIR:-build-windows}
  echo "== configure (preset windows, build directory $build/)"
  cmake --preset windows -B "$build" >/dev/null
  # The launcher is the suites' small Windows program that notes each start beside itself.
  targets=(startkalvenka marker_launcher)
else
  echo "== setup"
  scripts/setup.sh
  build=${KAL_BUILD_DIR:-build}
  echo "== configure (preset default, build directory $build/)"
  cmake --preset default -B "$build" >/dev/null
  targets=(startkalvenka)
  [[ $webget -eq 1 ]] && targets+=(webget)
fi
echo "== build ${targets[*]}"
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The local servers need no proxy; make sure none from the environment is used.
no_proxy_env=(env -u http_proxy -u https_proxy -u all_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY)

# Serves a directory on a free port of 127.0.0.1 and waits until it answers.
serve() {
  local dir=$1
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$dir" >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 50); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "demo: the local server did not start" >&2
  cat "$work/server.log" >&2
  exit 1
}

stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# ---- the bootstrapper

site="$work/site"
run="$work/run"
mkdir -p "$site" "$run"
marker=launcher-ran.txt
[[ $windows -eq 1 ]] && marker=launcher-started.txt
if [[ $fail -eq 0 ]]; then
  if [[ $windows -eq 1 ]]; then
    # A Windows program that notes its start in launcher-started.txt beside itself.
    cp "$build/tests/marker_launcher.exe" "$site/vizivoreverud.exe"
  else
    # The demo launcher: says that it started and leaves a marker beside itself.
    cat >"$site/vizivoreverud.exe" <<'LAUNCHER'
#!/bin/sh
here=$(cd "$(dirname "$0")" && pwd)
echo "vizivoreverud.exe: the demo launcher started (process $$)"
echo "started $(date '+%Y-%m-%d %H:%M:%S') from $here" >"$here/launcher-ran.txt"
LAUNCHER
  fi
  # The maker's signature, with a key made now; only its public half goes to startkalvenka.
  echo "== signing the demo launcher with a key made now"
  minisign -G -f -W -p "$work/demo.pub" -s "$work/demo.key" >/dev/null
  minisign -S -s "$work/demo.key" -m "$site/vizivoreverud.exe" -x "$site/vizivoreverud.exe.minisig" \
    -t "vizivoreverud.exe demo build" >/dev/null
  public_key=$(sed -n 2p "$work/demo.pub")
  echo "   public key $public_key"
  if [[ $tampered -eq 1 ]]; then
    # Someone on the way changes the launcher after it was signed.
    echo 'echo "this line was added after signing"' >>"$site/vizivoreverud.exe"
    echo "   the launcher on the server was changed after signing"
  fi
fi
serve "$site"
program=startkalvenka
runner=()
ui=()
if [[ $windows -eq 1 ]]; then
  program=startkalvenka.exe
  # Wine keeps its own Windows installation in the build's prefix (made once, a few seconds).
  export WINEPREFIX=${WINEPREFIX:-$root/$build/wine-prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [[ ! -d "$WINEPREFIX" ]]; then
    echo "== making Wine's prefix in $WINEPREFIX"
    wineboot -i >/dev/null 2>&1
  fi
  runner=(wine)
  if [[ -n "${DISPLAY:-}" ]]; then
    ui_note="its own windows on display $DISPLAY"
  else
    # Windows need an X display under Wine: a virtual one, which nobody sees. A failure dialog
    # there could never be confirmed, so the failing runs show no windows at all; the cause
    # still ends the output once the dialog gives up waiting.
    # Wine's own processes are let end before the virtual display goes, so they do not complain
    # about losing it.
    runner=(xvfb-run -a -s "-screen 0 1280x1024x24" sh -c 'wine "$0"; rc=$?; wineserver -w; exit $rc')
    ui_note="windows on a virtual display (none is set)"
    if [[ $fail -eq 1 || $tampered -eq 1 ]]; then
      ui=(KALVENKA_UI=headless)
      ui_note="no windows (none is set; the cause follows after the dialog's wait of 10 s)"
    fi
  fi
else
  ui_note="a window on display ${DISPLAY:-} (the terminal when it cannot be reached)"
  if [[ -z "${DISPLAY:-}" ]]; then
    ui=(KALVENKA_UI=terminal)
    ui_note="the terminal (no display)"
  fi
fi
cp "$build/startup/$program" "$run/"
echo
if [[ $fail -eq 0 ]]; then
  echo "== $program in $run, fetching http://127.0.0.1:$port/vizivoreverud.exe, shown in $ui_note"
else
  echo "== $program in $run against a server without the launcher, shown in $ui_note"
  echo "   (the Czech message says the file could not be downloaded; confirm it with OK or Enter)"
fi
if [[ $tampered -eq 1 ]]; then
  echo "   (the signature does not match: the Czech message gives the reason; confirm it with OK or Enter)"
fi
rc=0
(cd "$run" && "${no_proxy_env[@]}" "${ui[@]}" KALVENKA_BASE_URL="http://127.0.0.1:$port/" \
  KALVENKA_SITE_HOST="www.kalvenka.cz" KALVENKA_PUBLIC_KEY="${public_key:-}" "${runner[@]}" "./$program") || rc=$?
echo "$program ended with exit code $rc (0 started, 1 not started, 2 cancelled)"

echo
echo "== what the server was asked for"
sed -n 's/.*"\(GET [^"]*\)" \([0-9]*\).*/  \1 -> \2/p' "$work/server.log"

echo
if [[ $fail -eq 0 && $tampered -eq 0 ]]; then
  # The launcher runs on its own after the bootstrapper ended; give it a moment.
  for _ in $(seq 1 50); do
    [[ -f "$run/$marker" ]] && break
    sleep 0.1
  done
  echo "== the directory of startkalvenka afterwards"
  (cd "$run" && ls -l)
  if [[ -f "$run/$marker" ]]; then
    echo
    echo "The signature of the downloaded launcher verified with the key made above, and it ran:"
    echo "  $marker: $(tr -d '\r' <"$run/$marker")"
  else
    echo "demo: the launcher left no marker" >&2
    exit 1
  fi
else
  echo "== the directory of startkalvenka afterwards (no launcher was written)"
  (cd "$run" && ls -l)
  if [[ -e "$run/vizivoreverud.exe" || -f "$run/$marker" ]]; then
    echo "demo: a launcher was left or started although it should have been refused" >&2
    exit 1
  fi
fi
stop_server

# ---- webget (optional): a page with its images and style sheet

demo_webget() {
  local wsite="$work/wsite" out="$work/out"
  mkdir -p "$wsite/img" "$wsite/css" "$out"
  cat >"$wsite/index.html" <<'HTML'
<html><head><title>Demo page</title><link rel="stylesheet" href="css/style.css"></head>
<body background="img/back.gif">
<h1>Hello from the local demo site</h1>
<img src="img/logo.gif" alt="logo"> <img src="img/logo.gif" alt="again">
<a href="other.html">another page</a>
</body></html>
HTML
  printf 'body { color: #333; }\n' >"$wsite/css/style.css"
  printf 'GIF89a\001\000\001\000\000\000\000;' >"$wsite/img/logo.gif"
  printf 'GIF89a\001\000\001\000\000\000\000;' >"$wsite/img/back.gif"
  echo "<html><body>other</body></html>" >"$wsite/other.html"
  serve "$wsite"
  echo
  echo "== webget -p http://127.0.0.1:$port/index.html (a page with its images and style sheet)"
  "${no_proxy_env[@]}" "$build/tools/webget" -p -P "$out" "http://127.0.0.1:$port/index.html"
  echo
  echo "== files written to the download directory"
  (cd "$out" && ls -l)
  echo
  echo "== the saved page, its links pointing at the local copies"
  cat "$out"/*index.html
  stop_server
}

if [[ $webget -eq 1 ]]; then
  demo_webget
fi

echo
echo "Run the test suites with scripts/test.sh (add --all for the sanitizer builds)."
