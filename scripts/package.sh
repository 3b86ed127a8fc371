#!/usr/bin/env bash
# Builds the Debian package of zel (zel_VERSION_ARCH.deb) with CPack's DEB
# generator: a release build for /usr in a build folder of its own, installed
# by its install rules into the package, its run-time dependencies found by
# dpkg-shlibdeps; then lintian checks it and fails on an error (the rest is
# listed in docs/package-notes.md). Prints the package's path last.
#
#   scripts/package.sh [BUILD_DIR]     default: build-package
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${1:-build-package}
jobs=$(nproc)
((jobs > 8)) && jobs=8
# Debian's build flags, hardening included (fortified functions, read-only
# relocations bound at start); a fresh configure, so that they are the ones used.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"
# The trace facility stamps its lines with the build's __DATE__ and __TIME__:
# with SOURCE_DATE_EPOCH (the last commit's time) the compiler makes them the
# same on every build, which is what -Werror=date-time guards.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date -d 2025-12-26 +%s)
export SOURCE_DATE_EPOCH
CFLAGS+=" -Wno-date-time"
CXXFLAGS+=" -Wno-date-time"
rm -f "$build/CMakeCache.txt"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
rm -f "$build"/zel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/zel_*.deb)
lintian --fail-on error "$deb" >&2 ||
    { echo "package: lintian found errors in $deb" >&2; exit 1; }
echo "$deb"
