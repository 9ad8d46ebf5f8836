#!/usr/bin/env bash
# A window test on a virtual X display with a window manager (openbox), so that windows get real
# frames and title bars: the window tests named by FILTER run on the xcb platform.
# usage: xvfbwm.sh GUITESTS FILTER
set -euo pipefail
tests=$1 filter=$2
if ! command -v Xvfb >/dev/null || ! command -v openbox >/dev/null; then
  echo "Xvfb or openbox missing: skipped"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/wveqw.XXXXXX")
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xpid=$!
wmpid=
cleanup() {
  [ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null || true
  kill "$xpid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
export XDG_CONFIG_HOME=$work XDG_RUNTIME_DIR=$work TMPDIR=$work HOME=$work
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wmpid=$!
sleep 1
timeout 300 env QT_QPA_PLATFORM=xcb "$tests" --gtest_filter="$filter"
