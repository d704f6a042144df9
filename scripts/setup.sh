#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, and only what is missing.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libpolyclipping-dev libcgal-dev libgmp-dev libicu-dev libgtest-dev libtomlplusplus-dev
  librsvg2-dev libcairo2-dev libfontconfig-dev fonts-dejavu-core libqpdf-dev zlib1g-dev
  libimgui-dev libglfw3-dev libgl-dev libgl1-mesa-dri xvfb xauth
)
# Test-only: the browser that renders the SVG outputs in the tests; the PDF checker and the PDF
# text and page tools that read the PDF outputs as a user's viewer would; the X input tool that
# drives the viewer window with real clicks and wheel notches.
APT_PACKAGES+=(chromium qpdf poppler-utils xdotool)
# `setup.sh fuzz` adds what the libFuzzer targets need (clang and its sanitizer runtimes).
if [ "${1:-}" = "fuzz" ]; then
  APT_PACKAGES+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

PYTHON="${PYTHON:-python3}"
# Test-only: lxml parses every SVG the tests produce, Pillow decodes the PNGs, pygltflib and
# trimesh load the binary glTF models.
PY_PACKAGES=(nanobind numpy pytest scikit-build-core gdstk klayout lxml Pillow pygltflib trimesh)
py_missing=()
for p in "${PY_PACKAGES[@]}"; do
  mod="${p//-/_}"
  [ "$p" = "Pillow" ] && mod="PIL"
  if ! "$PYTHON" -c "import ${mod}" >/dev/null 2>&1; then
    py_missing+=("$p")
  fi
done
if [ "${#py_missing[@]}" -gt 0 ]; then
  echo "setup: pip installing ${py_missing[*]}"
  "$PYTHON" -m pip install -q "${py_missing[@]}"
fi
