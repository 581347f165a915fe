#!/usr/bin/env bash
# The main job for a newcomer: set the machine up, build everything, and show where the project
# stands. The bootstrapper and the webget command are not built yet, so this shows what is built
# so far instead of pretending to download anything.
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

# Folder, library, what it is for: the layers from the lowest up.
layers=(
  "framework|kal_framework|runtime: text types, format, exceptions, objects, events, threads and locks"
  "resources|kal_resources|the replaceable string table (English download texts, Czech captions)"
  "platform|kal_platform|operating system calls: internet client, folders, registry store, windowing"
  "support|kal_support|string, path and conversion helpers; settings storage; application services"
  "web/bases|kal_web_bases|component base classes"
  "ui/sync|kal_ui_sync|cross-thread call marshalling"
  "transfer|kal_transfer|error vocabulary, cookies, URLs, internet options, download queue and workers"
  "html|-|markup tokenizer, HTML object and link table"
  "config|-|web configuration store, dial-up wrapper"
  "web|-|the web download component and its page retrieval driver"
  "ui|-|the download progress window"
  "startup|-|the startkalvenka program: main window, message dialog, download set-up"
  "tools|-|the webget command"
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
echo "  Next: the internet client on libcurl, the download queue and its workers, the download"
echo "  window, the web download component, then the startkalvenka bootstrapper and webget."
