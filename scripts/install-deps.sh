#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing.
set -euo pipefail
pkgs=(build-essential cmake g++ clang libgtest-dev libgmock-dev libbenchmark-dev
      liblapack-dev libblas-dev libopenblas-serial-dev libsuitesparse-dev libreadstat-dev pspp readstat ccache libxml2-utils
      # The front end: Qt 6, a virtual display and screenshots for its tests, its pinned fonts.
      qt6-base-dev qt6-charts-dev qt6-svg-dev xvfb xauth imagemagick fonts-dejavu-core fonts-liberation2
      # The graph pages' PDF save is rendered back by pdftoppm in its test.
      poppler-utils)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
