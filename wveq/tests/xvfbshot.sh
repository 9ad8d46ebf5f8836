#!/usr/bin/env bash
# The real front end on a virtual X display, started with an MDM file on its command line: a
# screenshot of the whole screen (SHOTDIR/xvfb_pers.png) must not be blank. The MDM file is made
# by nokt from the bundled example pers.mdmt.
# usage: xvfbshot.sh BINDIR EXAMPLES SHOTDIR
set -euo pipefail
bin=$1 examples=$2 shots=$3
if ! command -v xvfb-run >/dev/null || ! command -v import >/dev/null; then
  echo "xvfb-run or import missing: skipped"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/wveqx.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$examples"/pers.mdmt "$examples"/pers_*.dat .
"$bin/nokt" -nowait -r pers.mdmt </dev/null >build.log 2>&1
mkdir -p "$shots"
# The window is killed: what it keeps in the temporary folder goes with $work.
export XDG_CONFIG_HOME=$work XDG_RUNTIME_DIR=$work TMPDIR=$work
timeout 60 xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  "$1" "$2" & pid=$!
  sleep 3
  import -window root "$3"
  kill $pid; wait $pid 2>/dev/null || true' _ "$bin/wveq" "$work/pers.mdm" "$shots/xvfb_pers.png"
colours=$(convert "$shots/xvfb_pers.png" -format %k info:)
echo "colours in the screenshot: $colours"
[ "$colours" -gt 2 ]
