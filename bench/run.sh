#!/usr/bin/env bash
# Runs every benchmark of a build made with -DZENTREL_BUILD_BENCH=ON and
# prints one table per program.
set -euo pipefail
build_dir=${1:-build}
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(free -g | awk '/Mem:/{print $2}') GiB"
"$build_dir/bench/zentrel_bench"
if [ -x "$build_dir/bench/zentrel_server_bench" ]; then
  "$build_dir/bench/zentrel_server_bench"
fi
if [ -x "$build_dir/bench/zentrel_gui_bench" ]; then
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    xvfb-run -a "$build_dir/bench/zentrel_gui_bench"
  else
    "$build_dir/bench/zentrel_gui_bench"
  fi
fi
if [ -x "$build_dir/bench/zentrel_page_stall_bench" ]; then
  QT_QPA_PLATFORM=offscreen "$build_dir/bench/zentrel_page_stall_bench"
fi
