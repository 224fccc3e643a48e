#!/usr/bin/env bash
# The program's main job. While the windows and main loop are being built, this builds the Windows
# preset and runs what already runs of the program under Wine: the game-link and logging tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows
