#!/usr/bin/env bash
# Sets up, builds and runs every test (pass --sanitize for the sanitizer build).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh "$@"
dir=build
[ "${1:-}" = "--sanitize" ] && dir=build-sanitize
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 300
