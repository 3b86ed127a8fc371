#!/usr/bin/env bash
# Sets up, builds, and restarts an agent of the demo site through the embedded
# demo server, unattended (-f).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh >/dev/null
exec build/bin/zelcli restartagent -m "${ZEL_DEMO_SYSTEM:-db01:DB}" -f
