#!/usr/bin/env bash
# The temporary folder of a ctest run (TMPDIR of every test):
#   tmpdir.sh setup DIR   makes DIR an empty folder before the first test;
#   tmpdir.sh check DIR   after the last test, fails and lists what the tests left in DIR.
set -euo pipefail
dir=${2:?usage: tmpdir.sh setup|check DIR}
case "$1" in
  setup)
    rm -rf "$dir"
    mkdir -p "$dir"
    ;;
  check)
    left=$(ls -A "$dir")
    if [ -n "$left" ]; then
      echo "The tests left these entries in their TMPDIR $dir:"
      ls -lA "$dir"
      exit 1
    fi
    echo "TMPDIR $dir is empty"
    ;;
  *)
    echo "usage: tmpdir.sh setup|check DIR" >&2
    exit 2
    ;;
esac
