#!/usr/bin/env bash
# Installs what is needed, builds, installs, and runs every test: all CTest tests of
# the normal build (unit and integration, the latter in Xvfb under openbox), then the
# unit tests again built with address and undefined-behaviour sanitizers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

cleanup() {
  [ -n "${WM_PID:-}" ] && kill "$WM_PID" 2>/dev/null || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] || [ -n "${CI:-}" ]; then
  # A display number no other server (or stale lock) holds.
  for n in $(seq 90 189); do
    [ -e "/tmp/.X${n}-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    sleep 0.3  # a server that lost the display to another one has ended by now
    kill -0 "$XVFB_PID" 2>/dev/null && xdpyinfo >/dev/null 2>&1 && break
    unset XVFB_PID
  done
  [ -n "${XVFB_PID:-}" ] || { echo "no X display could be started" >&2; exit 1; }
  openbox >/dev/null 2>&1 &
  WM_PID=$!
  # Openbox takes a moment to start (asking too eagerly slows it down); tests need it managing.
  for _ in $(seq 20); do
    sleep 0.5
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  done
fi
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"

ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLM_SANITIZE=ON -DLM_UNIT_ONLY=ON -DLM_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize -L unit --output-on-failure -j"$(nproc)" --timeout 300

# Fuzz targets: each runs for a bounded time with clang's libFuzzer (scripts/fuzz.sh).
"$root/scripts/fuzz.sh"
