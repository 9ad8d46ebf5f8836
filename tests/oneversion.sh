#!/usr/bin/env bash
# The package's version is written once, in common/base/version.h: fails and lists every other
# source (tests excepted) that spells the version number as a literal.
#   oneversion.sh ROOT
set -euo pipefail
root=${1:?usage: oneversion.sh ROOT}
cd "$root"
text=$(sed -nE 's/^inline constexpr char kVersionText\[\] = "([0-9.]+)";.*/\1/p' common/base/version.h)
[ -n "$text" ] || { echo "common/base/version.h: no kVersionText"; exit 1; }
pat="(^|[^0-9.])${text//./\\.}([^0-9]|$)"
found=$(find common veq2 veq3 veq4 zuk2 zuk3 veqzuk nokt nokt2 wveq -type d -name tests -prune -o -type f \
  \( -name '*.cpp' -o -name '*.h' \) -print | grep -v '^common/base/version\.h$' | sort | xargs -r grep -nE "$pat" || true)
if [ -n "$found" ]; then
  echo "$found"
  echo "Use kVersionText, kVersionFloat or kVersionNumber of common/base/version.h."
  exit 1
fi
echo "the version is written once"
