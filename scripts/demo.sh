#!/usr/bin/env bash
# Sets up, builds, and restarts an agent of the demo site through the embedded
# demo server, unattended (-f).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh >/dev/null
system="${ZEL_DEMO_SYSTEM:-db01:DB}"
# This script's setting, not zelcli's: zelcli takes any ZEL_ variable it does
# not know for a mistyped setting.
unset ZEL_DEMO_SYSTEM
exec build/bin/zelcli restartagent -m "$system" -f
