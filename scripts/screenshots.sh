#!/usr/bin/env bash
# Makes the README's pictures of the main pages from the real programs of a build folder:
# scripts/screenshots.sh [BUILD_DIR] (default build) writes docs/images/{list,editor,info}.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
PVX_BIN_DIR="$build/bin" PVX_SOURCE_DIR="$PWD" node tests/gui/e2e/screenshots.mjs docs/images
