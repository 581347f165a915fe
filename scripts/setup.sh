#!/usr/bin/env bash
# Installs what building and testing StartKalvenka needs on Debian 12, and only what is missing.
# Safe to run again: a machine that has everything is left alone and nothing is printed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build
  clang                                   # libFuzzer targets
  libcurl4-openssl-dev libssl-dev libfltk1.3-dev libxcursor-dev libxinerama-dev libxft-dev libfontconfig-dev libsqlite3-dev libpugixml-dev libicu-dev
  libsodium-dev                           # signatures and digests of downloaded files
  minisign                                # makes the keys and signatures of the tests and the demo
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth                              # window tests under a virtual display
  python3 python3-pyftpdlib               # the FTP server of the transfer tests
  curl wget
  fonts-dejavu-core fonts-wine              # dialog font (Tahoma stand-in) and its fallback
)

installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "setup: this script needs Debian's dpkg and apt-get; install the packages above by hand" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "setup: missing ${missing[*]}; run this script as root or install sudo" >&2
    exit 1
  fi
fi

export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! "${as_root[@]}" apt-get update -qq >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup: apt-get update failed" >&2
  exit 1
fi
if ! "${as_root[@]}" apt-get install -y -qq "${missing[@]}" >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup: apt-get install failed for: ${missing[*]}" >&2
  exit 1
fi
for p in "${missing[@]}"; do
  if installed "$p"; then
    echo "setup: installed $p"
  else
    echo "setup: $p is still not installed after apt-get" >&2
    exit 1
  fi
done
