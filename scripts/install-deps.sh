#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need
# (only those missing) and generates the Turkish locale the tests run under.
# Run as root. Usage: scripts/install-deps.sh [run|test]
set -euo pipefail

build_packages=(g++ cmake ninja-build pkg-config zlib1g-dev libgtest-dev libgmock-dev
  libbenchmark-dev qt6-base-dev fonts-dejavu-core xdg-utils)
# Real peers the tests start on loopback, and the tools of the fuzz and bench runs.
test_packages=(locales curl python3 nginx tinyproxy python3-httpbin python3-waitress
  microsocks dante-server openssh-server openssh-client slowhttptest chromium wrk
  apache2-utils clang libclang-rt-14-dev libcpp-httplib-dev)

wanted=("${build_packages[@]}")
if [[ "${1:-test}" == test ]]; then
  wanted+=("${test_packages[@]}")
fi

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [[ "${1:-test}" == test ]] && ! locale -a 2>/dev/null | grep -qi '^tr_TR\.utf-\?8$'; then
  sed -i 's/^# *\(tr_TR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^tr_TR.UTF-8 UTF-8' /etc/locale.gen || echo 'tr_TR.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
