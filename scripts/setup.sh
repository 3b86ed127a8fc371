#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need. As root it runs
# apt-get; otherwise it prints the exact apt line to run and stops.
# With --fuzz it also installs what scripts/fuzz.sh needs: clang and its
# libFuzzer and sanitizer runtimes.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-dev libcurl4-openssl-dev libcpp-httplib-dev
  libsqlite3-dev sqlite3 libsodium-dev nlohmann-json3-dev libtomlplusplus-dev
  libssl-dev openssl libhttp-parser-dev
  man-db groff-base
  vde2 iproute2
  file lintian time
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages; run as root:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
