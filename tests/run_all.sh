#!/usr/bin/env bash
# Runs every test suite of a configured build directory.
set -uo pipefail
build_dir=${1:-build}
export QT_QPA_PLATFORM=offscreen
# The protocol's one-second waits make many tests sleep; run them wide.
ctest --test-dir "$build_dir" -j 12 --output-on-failure --timeout 600
