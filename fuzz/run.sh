#!/usr/bin/env bash
# Builds every fuzz target with the "fuzz" preset and runs each for the given number of seconds
# (default 60), seeded from fuzz/corpus/<target>/. New inputs and crash artefacts go to the build
# directory, never into the source tree. Exits non-zero when any target finds a fault.
#
#   fuzz/run.sh [seconds]        KAL_FUZZ_BUILD_DIR overrides the build directory.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KAL_FUZZ_BUILD_DIR:-$root/build-fuzz}"

cd "$root"
cmake --preset fuzz -B "$build" >/dev/null

# Only the fuzz targets (and the libraries they need) are built, not the whole tree.
mapfile -t targets < <(cmake --build "$build" --target help | sed -n 's/^\([A-Za-z0-9_]*_fuzzer\):.*/\1/p')
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no *_fuzzer targets found" >&2
  exit 1
fi
cmake --build "$build" -j2 --target "${targets[@]}"

status=0
for name in "${targets[@]}"; do
  binary="$build/fuzz/$name"
  seeds="$root/fuzz/corpus/$name"
  work="$build/fuzz/corpus/$name"
  mkdir -p "$work" "$seeds"
  echo "== $name for ${seconds}s"
  # The first corpus directory receives new inputs; the committed seeds are only read.
  if ! "$binary" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/fuzz/$name-" "$work" "$seeds"; then
    echo "== $name FOUND A FAULT (artefacts in $build/fuzz/)" >&2
    status=1
  fi
done
exit "$status"
