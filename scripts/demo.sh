#!/usr/bin/env bash
# Installs what is missing, builds the release tree and runs the main job on the demo model:
# a fresh sandbox, the demo printer installed, listed, its description loaded and its settings listed.
set -euo pipefail
cd "$(dirname "$0")/.."
missing=()
while read -r pkg; do
  [ -n "$pkg" ] && ! dpkg -s "$pkg" >/dev/null 2>&1 && missing+=("$pkg")
done < scripts/packages.txt
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update
  $sudo apt-get install -y "${missing[@]}"
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRT_TESTS=OFF >/dev/null
ninja -C build
host=build/bin/prthost
$host init
$host install --model models/demo-mfp --printer "Demo Color MFP"
$host printers
# The printer's device description as the plug-ins load it (built and cached on first use).
$host describe --printer "Demo Color MFP" --dump
# Its settings as a device-model manager sees them, one feature=value line each.
$host settings --printer "Demo Color MFP" --list
