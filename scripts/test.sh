#!/usr/bin/env bash
# Sets up the machine, then configures, builds and tests one or more CMake presets.
#
#   scripts/test.sh                    the "default" preset
#   scripts/test.sh --preset asan      one preset (repeat --preset for several)
#   scripts/test.sh --all              default, asan and tsan (tsan runs the suites labelled "tsan")
#   scripts/test.sh --preset windows   the Windows cross-build, its suites under Wine
#
# Stops at the first failing step and exits non-zero.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

usage() {
  sed -n '2,9s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}

presets=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --preset)
      [[ $# -ge 2 ]] || { echo "test.sh: --preset needs a name" >&2; exit 2; }
      presets+=("$2")
      shift 2
      ;;
    --preset=*)
      presets+=("${1#--preset=}")
      shift
      ;;
    --all)
      presets+=(default asan tsan)
      shift
      ;;
    -h|--help)
      usage
      exit 0
      ;;
    *)
      echo "test.sh: unknown argument '$1'" >&2
      usage >&2
      exit 2
      ;;
  esac
done
[[ ${#presets[@]} -gt 0 ]] || presets=(default)

for p in "${presets[@]}"; do
  case "$p" in
    default|asan|tsan|windows) ;;
    *) echo "test.sh: preset '$p' has no tests (use default, asan, tsan or windows; fuzzing is fuzz/run.sh)" >&2
       exit 2 ;;
  esac
done

step() {
  echo "== $*"
}

step "setup"
if [[ " ${presets[*]} " == *" windows "* ]]; then
  scripts/setup.sh --windows
  # Wine keeps its prefix beside the build, so runs start from the same state; its first start
  # creates it (a minute), later ones reuse it.
  export WINEPREFIX="${WINEPREFIX:-$root/build-windows/wine-prefix}" WINEDEBUG="${WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
  # The server needs the prefix's folder; an empty one is made into a prefix by wineboot below.
  mkdir -p "$WINEPREFIX"
  # One Wine server for the whole run. Left to itself, the server ends a few seconds after its
  # last program, and a program that starts just then loses its connection ("recvmsg: Connection
  # reset by peer"): a test, or the listing of a suite's tests during the build, failed so. The
  # server's own services start with the first program and live as long as the server: that
  # program is wineboot here, with its output going nowhere, or they would hold a test's output
  # open and keep CTest waiting for its end.
  wineserver -k 2>/dev/null || true
  wineserver -p
  trap 'wineserver -k 2>/dev/null || true' EXIT
  wineboot -i >/dev/null 2>&1 </dev/null || true
  # The test display has no window manager: Wine draws the windows' frames itself (otherwise
  # hiding a window waits for a manager and pictures have no title bar), and Wine's own Tahoma,
  # which it does not find where Debian installs it, goes into the prefix's font folder.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
  cp -n /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf \
    "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
else
  scripts/setup.sh
fi

jobs=$(nproc 2>/dev/null || echo 2)
for p in "${presets[@]}"; do
  step "configure $p"
  cmake --preset "$p" >/dev/null
  step "build $p"
  cmake --build --preset "$p" -j "$jobs"
  step "test $p"
  # The window tests need a display; give them a virtual one when the machine has none.
  if [[ -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset "$p" --output-on-failure --no-tests=error
  else
    ctest --preset "$p" --output-on-failure --no-tests=error
  fi
done
step "all steps passed for: ${presets[*]}"
