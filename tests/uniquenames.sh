#!/usr/bin/env bash
# Every test of a build has a name of its own: ctest orders a fixture's cleanup after the tests
# that need it by their names, so two tests of one name let the temporary folder's check run while
# one of them is still writing there. Fails and lists the names that stand twice.
#   uniquenames.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: uniquenames.sh BUILD_DIR}
cd "$build"
names=$(ctest -N | sed -n 's/^ *Test  *#[0-9][0-9]*: //p')
[ -n "$names" ] || { echo "ctest -N listed no tests in $build"; exit 1; }
twice=$(printf '%s\n' "$names" | sort | uniq -d)
if [ -n "$twice" ]; then
  echo "These test names stand more than once (rename a suite, or make the printed parameters differ):"
  printf '%s\n' "$twice"
  exit 1
fi
echo "$(printf '%s\n' "$names" | wc -l) tests, every name once"
