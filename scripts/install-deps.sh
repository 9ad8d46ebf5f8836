#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing.
set -euo pipefail
pkgs=(build-essential cmake g++ clang libgtest-dev libgmock-dev libbenchmark-dev
      liblapack-dev libblas-dev libopenblas-serial-dev libsuitesparse-dev libreadstat-dev pspp readstat ccache libxml2-utils
      # The front end: Qt 6, a virtual display and screenshots for its tests, its pinned fonts.
      # (openbox: a window manager, so that the windows get frames in the placement test.)
      qt6-base-dev qt6-charts-dev qt6-svg-dev xvfb xauth imagemagick openbox fonts-dejavu-core fonts-dejavu-extra fonts-liberation2
      # The graph pages' PDF save is rendered back by pdftoppm in its test.
      poppler-utils)
# `install-deps.sh bench`: also R and the fitters the whole-run benchmarks time beside the programs.
# (R's recommended packages are left out there: the benchmarks need only these.)
norecommends=""
if [ "${1:-}" = bench ]; then
  norecommends=--no-install-recommends
  pkgs+=(r-base-core r-cran-lme4 r-cran-nlme r-cran-mass r-cran-metafor r-cran-ordinal r-cran-data.table r-cran-spdep r-cran-haven)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "install-deps.sh: these Debian packages are missing and installing them needs root or sudo," >&2
      echo "which this user does not have: ${missing[*]}" >&2
      echo "Have them installed (apt-get install ${missing[*]}), then run make again." >&2
      exit 1
    fi
    SUDO=sudo
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq ${norecommends} "${missing[@]}"
fi
