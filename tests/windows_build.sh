#!/usr/bin/env bash
# windows_build.sh DIR: cross-compiles the core, zentrel-cli, zentrel-sim and
# their test suites for Windows with MinGW-w64 into DIR, with GoogleTest built
# from Debian's source package (/usr/src/googletest).  Test discovery runs
# the test programs under wine, in a wine prefix of their own (DIR/wine
# unless WINEPREFIX says otherwise; tests/run_all.sh, stage "windows", runs
# the tests in the same one).
set -euo pipefail
dir=$(realpath -m "${1:-build-windows}")
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
toolchain=$root/cmake/mingw-w64-x86_64.cmake
deps=$dir/deps
mkdir -p "$dir"
export WINEPREFIX=${WINEPREFIX:-$dir/wine} WINEDEBUG=${WINEDEBUG:--all}

# Setting up a wine prefix takes a minute or more on a busy machine; done
# before the build, so that no test discovery waits for it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "setting up the wine prefix $WINEPREFIX"
  # Without mscoree and mshtml wine does not offer to download Mono and
  # Gecko, which nothing here needs and which would wait for an answer.
  WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi

# Test discovery runs each test program under wine.  Wine's services start
# with the first program of a wine server and keep its standard streams open
# while they run, so a discovery that started them would wait for its output
# to end until the server went away.  One server for the whole build, its
# services started here with no streams of a program's.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1

# GoogleTest for MinGW, once per build folder.
if [ ! -f "$deps/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "building GoogleTest for MinGW-w64"
  cmake -S /usr/src/googletest -B "$dir/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_GMOCK=ON >/dev/null
  cmake --build "$dir/googletest" -j "$jobs" >/dev/null
  cmake --install "$dir/googletest" >/dev/null
fi
# CLI11 and nlohmann-json are headers only: their Debian packages serve any
# target, but their CMake files name /usr/include, which must not reach a
# MinGW compile.  A prefix of their own, with links to their headers and
# CMake files, gives the same targets without it.
mkdir -p "$deps/include" "$deps/share/cmake"
ln -sfn /usr/include/CLI "$deps/include/CLI"
ln -sfn /usr/include/nlohmann "$deps/include/nlohmann"
ln -sfn /usr/share/cmake/CLI11 "$deps/share/cmake/CLI11"
ln -sfn /usr/share/cmake/nlohmann_json "$deps/share/cmake/nlohmann_json"

# The suites of the core, the simulator and the client; the desktop program
# needs Qt for Windows, which Debian does not have.
cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DZENTREL_BUILD_GUI=OFF "-DZENTREL_TEST_DIRS=link;discovery;commands;devices;upgrade;sim;cli" \
  -DGTest_DIR="$deps/lib/cmake/GTest" -DCLI11_DIR="$deps/share/cmake/CLI11" \
  -Dnlohmann_json_DIR="$deps/share/cmake/nlohmann_json" >/dev/null
cmake --build "$dir" -j "$jobs"
