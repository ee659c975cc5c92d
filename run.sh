#!/usr/bin/env bash
# Installs what is missing, builds portkontrol and runs it (arguments are
# passed on, for example: ./run.sh --terminal --port 8080).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNK_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target portkontrol -j "$(nproc)"
exec build/release/app/portkontrol "$@"
