#!/usr/bin/env bash
# The road of one graph on a virtual X display: the window tests' graph road (an MDM file opened,
# a model built and run, its equation graph page opened and saved as a PNG that must be a chart)
# run on the xcb platform, with a screenshot of the whole screen (SHOTDIR/xvfb_graph.png) that
# must not be blank.
# usage: xvfbgraph.sh GUITESTS SHOTDIR
set -euo pipefail
tests=$1 shots=$2
if ! command -v xvfb-run >/dev/null || ! command -v import >/dev/null; then
  echo "xvfb-run or import missing: skipped"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/wveqg.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$shots"
export XDG_CONFIG_HOME=$work XDG_RUNTIME_DIR=$work TMPDIR=$work
timeout 300 xvfb-run -a -s "-screen 0 1024x768x24" \
  env QT_QPA_PLATFORM=xcb VEQ_XSHOT="$shots/xvfb_graph.png" "$tests" --gtest_filter='GraphRoad.*'
