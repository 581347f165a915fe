#!/usr/bin/env bash
# Installs what building and testing StartKalvenka needs on Debian 12, and only what is missing.
# Safe to run again: a machine that has everything is left alone and nothing is printed.
#
#   scripts/setup.sh             the Linux build
#   scripts/setup.sh --windows   also the Windows cross-build: mingw-w64, Wine, and the target's
#                                libraries from Debian's source packages (cmake/WindowsDependencies.cmake)
set -euo pipefail

windows=0
[[ "${1:-}" == "--windows" ]] && windows=1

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
if [[ $windows -eq 1 ]]; then
  packages+=(mingw-w64 wine wine64 dpkg-dev autoconf automake libtool)
  packages+=(locales)                     # the Czech locale Wine takes a Czech user's language from
fi

installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "setup: this script needs Debian's dpkg and apt-get; install the packages above by hand" >&2
  exit 1
fi

# apt-get source needs a deb-src entry; a fresh machine has only binary ones. The entry mirrors
# the machine's own Debian archive (its deb822 file), so sources come from where packages do.
add_source_entry() {
  local from=/etc/apt/sources.list.d/debian.sources to=/etc/apt/sources.list.d/kalvenka-src.sources
  if [[ ! -f "$from" ]]; then
    echo "setup: the Windows build needs a deb-src entry for Debian's main archive (no $from to" >&2
    echo "       copy it from); add one and run apt-get update" >&2
    exit 1
  fi
  sed 's/^Types:.*/Types: deb-src/' "$from" | "${as_root[@]}" tee "$to" >/dev/null
  "${as_root[@]}" apt-get update -qq >/dev/null 2>&1 || {
    echo "setup: apt-get update failed after adding $to" >&2
    exit 1
  }
  echo "setup: added the source entry $to"
}

# Unpacks Debian's source package NAME into CACHE. A mirror may not carry yet the newest version
# the security index names, so the older versions the index lists are tried in turn.
unpack_source() {
  local cache=$1 name=$2 version
  for version in "" $(apt-cache showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV); do
    if (cd "$cache" && apt-get source -qq --download-only "$name${version:+=$version}" >/dev/null 2>&1); then
      version=${version:-$(cd "$cache" && ls -t "$name"_*.dsc | head -n 1 | sed "s/^${name}_//; s/\.dsc\$//")}
      (cd "$cache" && dpkg-source -x --no-check "${name}_${version#*:}.dsc" >/dev/null) && return 0
    fi
  done
  return 1
}

# The Windows build's libraries without a target package, unpacked from Debian's source packages
# into a cache that the build reads (never fetched from anywhere else).
windows_sources() {
  [[ $windows -eq 1 ]] || return 0
  local cache="${KAL_WINDOWS_DEPS:-$HOME/.cache/kalvenka-windows}"
  if compgen -G "$cache/pugixml-*/src/pugixml.cpp" >/dev/null &&
     [[ -f "$cache/libsodium-target/lib/libsodium.a" ]] &&
     [[ -f "$cache/openssl-target/lib64/libssl.a" ]]; then
    return 0
  fi
  if ! grep -rqs "^Types:.*deb-src\\|^deb-src" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    add_source_entry
  fi
  mkdir -p "$cache"
  local name
  for name in pugixml libsodium openssl; do
    compgen -G "$cache/$name-[0-9]*/" >/dev/null && continue
    unpack_source "$cache" "$name" || {
      echo "setup: could not unpack Debian's $name sources into $cache" >&2
      exit 1
    }
  done
  if [[ ! -f "$cache/libsodium-target/lib/libsodium.a" ]]; then
    local src log
    src=$(compgen -G "$cache/libsodium-[0-9]*/" | head -n 1)
    log=$(mktemp)
    if ! (cd "$src" && ./autogen.sh -s && ./configure --host=x86_64-w64-mingw32 --disable-shared \
            --enable-static --prefix="$cache/libsodium-target" CC=x86_64-w64-mingw32-gcc-posix &&
          make -j "$(nproc 2>/dev/null || echo 2)" && make install) >"$log" 2>&1; then
      tail -n 30 "$log" >&2
      rm -f "$log"
      echo "setup: building libsodium for Windows failed" >&2
      exit 1
    fi
    rm -f "$log"
    echo "setup: built libsodium for Windows into $cache/libsodium-target"
  fi
  windows_openssl "$cache"
}

# OpenSSL for the target serves only the test servers' TLS (the programs speak TLS through
# WinInet), so it is cut down to what a TLS 1.2/1.3 server with an RSA certificate needs: static
# libraries only (no apps, tests or docs are built), no engines or loadable modules, and none of
# the algorithms those handshakes never use, which keeps a cold build to a few minutes.
windows_openssl() {
  local cache=$1 src log
  [[ -f "$cache/openssl-target/lib64/libssl.a" ]] && return 0
  src=$(compgen -G "$cache/openssl-[0-9]*/" | head -n 1)
  log=$(mktemp)
  if ! (cd "$src" &&
        ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix \
          --prefix="$cache/openssl-target" --openssldir="$cache/openssl-target/ssl" \
          no-shared no-module no-legacy no-engine no-dso no-tests no-asm \
          no-async no-comp no-ct no-ocsp no-srp no-srtp no-psk no-ts no-cms no-cmp no-sctp \
          no-ssl3 no-dtls no-ui-console no-autoload-config \
          no-aria no-bf no-blake2 no-camellia no-cast no-des no-dsa no-ec2m no-gost no-idea \
          no-md4 no-mdc2 no-ocb no-rc2 no-rc4 no-rc5 no-rmd160 no-scrypt no-seed no-siphash \
          no-sm2 no-sm3 no-sm4 no-whirlpool &&
        make -j "$(nproc 2>/dev/null || echo 2)" build_libs &&
        make install_dev) >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    rm -f "$log"
    echo "setup: building OpenSSL for Windows (the test servers' TLS) failed" >&2
    exit 1
  fi
  rm -f "$log"
  echo "setup: built OpenSSL for Windows into $cache/openssl-target"
}

as_root=()
if [[ $(id -u) -ne 0 ]] && command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  windows_sources
  exit 0
fi

if [[ $(id -u) -ne 0 && ${#as_root[@]} -eq 0 ]]; then
  echo "setup: missing ${missing[*]}; run this script as root or install sudo" >&2
  exit 1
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
windows_sources
