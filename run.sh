#!/usr/bin/env bash
# Installs what is missing, builds portkontrol and starts it: the window
# when a display is available, otherwise the terminal mode. Arguments are
# passed on, for example: ./run.sh --terminal --port 8080
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh run
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DNK_BUILD_TESTS=OFF >/dev/null
cmake --build build/run --target portkontrol -j "$(nproc)"
exec build/run/app/portkontrol "$@"
