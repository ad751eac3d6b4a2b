#!/usr/bin/env bash
# Zentrel developer entry point for a fresh Debian 12 machine:
#   ./dev.sh run      install what is missing, build the programs, start the desktop demo
#   ./dev.sh serve    install what is missing, build the server, start its demo (zentrel-server --demo)
#   ./dev.sh test     install what is missing, build, run every test (Windows build under wine too)
#   ./dev.sh bench    install what is missing, build, run the benchmarks
#   ./dev.sh build    install what is missing and build only
#   ./dev.sh package  build the programs and make the Debian package (zentrel_*.deb)
#   ./dev.sh windows  cross-compile the core, client and simulator for Windows
#                     (MinGW-w64) and run their tests under wine
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(build-essential cmake pkg-config qt6-base-dev libgl-dev libgtest-dev libgmock-dev
          libcli11-dev nlohmann-json3-dev xvfb xauth clang libclang-rt-14-dev iproute2 python3 dpkg-dev
          ccache libsqlite3-dev libsodium-dev libssl-dev libboost-dev
          clang-format clang-tidy netcat-openbsd)
# The Windows build and its tests under wine (`./dev.sh windows` and the
# "windows" stage of `./dev.sh test`); not needed to run the programs.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix googletest wine wine64)
# The benchmarks' yardstick for the server's HTTP figures (`./dev.sh bench`).
BENCH_PACKAGES=(nginx-light)
# The browser interface's tests (the "browser" stage of `./dev.sh test`).
BROWSER_PACKAGES=(chromium chromium-driver python3-selenium)
BUILD_DIR=${ZENTREL_BUILD_DIR:-build}
JOBS=$(nproc 2>/dev/null || echo 2)

# Every build (the sanitizer, fuzz and Windows ones too) goes through
# ccache: a rebuild after a small change, or a test run on a machine that
# built before, compiles only what changed.  CMake reads these on a build
# folder's first configure.
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_missing() {  # [extra packages...]
  local missing=()
  for package in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
  fi
}

configure() {
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "$@" >/dev/null
}

build() {
  configure "$@"
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

# The three programs (and the icon files) without the tests.
build_programs() {
  configure "$@"
  cmake --build "$BUILD_DIR" -j "$JOBS" --target zentrel_programs
}

case "${1:-}" in
  build)
    install_missing
    build
    ;;
  run)
    install_missing
    build_programs
    shift
    program="$BUILD_DIR/src/console/zentrel"
    if [ ! -x "$program" ]; then
      exec "$BUILD_DIR/src/cli/zentrel-cli" --help
    fi
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
      echo "No display found. Run the demo under a virtual display with:"
      echo "  xvfb-run -a $program --demo"
      echo "or let it scan, save a picture of its window and close by itself:"
      echo "  xvfb-run -a $program --demo --start-scan --screenshot zentrel.png --screenshot-delay 3000 --escape-after 4000"
      exit 1
    fi
    exec "$program" --demo "$@"
    ;;
  serve)
    install_missing
    configure
    cmake --build "$BUILD_DIR" -j "$JOBS" --target zentrel-server
    shift
    exec "$BUILD_DIR/src/server/zentrel-server" --demo "$@"
    ;;
  bench)
    install_missing "${BENCH_PACKAGES[@]}"
    build -DZENTREL_BUILD_BENCH=ON
    exec bench/run.sh "$BUILD_DIR"
    ;;
  test)
    install_missing "${WINDOWS_PACKAGES[@]}" "${BROWSER_PACKAGES[@]}"
    build
    exec tests/run_all.sh "$BUILD_DIR"
    ;;
  package)
    install_missing
    build_programs
    (cd "$BUILD_DIR" && cpack)
    ls "$BUILD_DIR"/zentrel_*.deb
    ;;
  windows)
    install_missing "${WINDOWS_PACKAGES[@]}"
    ZENTREL_STAGES=windows exec tests/run_all.sh "$BUILD_DIR"
    ;;
  *)
    echo "usage: ./dev.sh run|serve|test|bench|build|package|windows" >&2
    exit 2
    ;;
esac
