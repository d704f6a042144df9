#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, and only what is missing: system packages
# with apt, Python packages into the project's own environment $VENV (made by $BASE_PYTHON), never
# into an interpreter the project does not own (Debian's own python3 refuses that anyway).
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
  python3-venv python3-dev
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

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BASE_PYTHON="${BASE_PYTHON:-python3}"
VENV="${VENV:-$ROOT/.venv}"
PYTHON="$VENV/bin/python"
# An environment whose interpreter no longer starts (its base interpreter was removed) is made
# afresh.
if ! "$PYTHON" -c "" >/dev/null 2>&1; then
  echo "setup: making the project environment $VENV with $(command -v "$BASE_PYTHON")"
  "$BASE_PYTHON" -m venv --clear "$VENV"
fi

# Test-only: lxml parses every SVG the tests produce, Pillow decodes the PNGs, pygltflib and
# trimesh load the binary glTF models, gdstk and klayout read the GDSII files back.
PY_PACKAGES=(nanobind numpy pytest scikit-build-core gdstk klayout lxml Pillow pygltflib trimesh)
FIND_MISSING='
import importlib.util, sys
modules = {"Pillow": "PIL", "klayout": "klayout.db"}
for p in sys.argv[1:]:
    try:
        found = importlib.util.find_spec(modules.get(p, p.replace("-", "_"))) is not None
    except ImportError:
        found = False
    if not found:
        print(p)
'
mapfile -t py_missing < <("$PYTHON" -c "$FIND_MISSING" "${PY_PACKAGES[@]}")
if [ "${#py_missing[@]}" -gt 0 ]; then
  echo "setup: pip installing ${py_missing[*]} into $VENV"
  "$PYTHON" -m pip install -q "${py_missing[@]}"
fi

# The package in the tree (python/zor_pux, where the build puts the compiled core) is importable
# from the environment, as after an editable install: an activated environment runs one's own
# scripts against the build.
TREE_PTH="$("$PYTHON" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')/zor_pux_tree.pth"
TREE="$ROOT/python"
if [ "$(cat "$TREE_PTH" 2>/dev/null)" != "$TREE" ]; then
  printf '%s\n' "$TREE" > "$TREE_PTH"
fi
