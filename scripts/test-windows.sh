#!/usr/bin/env bash
# Cross-builds the kit for 64-bit Windows with mingw-w64 and runs its test suites under Wine,
# with the Linux build's broker and tools as the peers. Exits non-zero on any failure.
#   scripts/test-windows.sh [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
linux_build=${1:-build}
win_build=${2:-build-win64}
jobs=${3:-4}
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

./scripts/install-deps.sh
./scripts/install-deps.sh windows

# GoogleTest for the target, from the sources Debian installs, built once.
gtest_build=$root/$win_build-gtest
if [ ! -f "$gtest_build/prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$gtest_build" "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_build/prefix"
  cmake --build "$gtest_build" -j "$jobs"
  cmake --install "$gtest_build" >/dev/null
fi

# The Linux side: the peers and tools the cross checks run natively.
cmake -S . -B "$linux_build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$linux_build" -j "$jobs"

cmake -S . -B "$win_build" "${generator[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGTest_DIR="$gtest_build/prefix/lib/cmake/GTest" \
  -DQZ_LINUX_BUILD_DIR="$root/$linux_build"
cmake --build "$win_build" -j "$jobs"

# A Wine prefix of its own, made once; Wine programs share the host's loopback.
export WINEPREFIX=$root/$win_build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mingw_runtime="/usr/lib/gcc/x86_64-w64-mingw32/12-posix;/usr/x86_64-w64-mingw32/lib"
wb=$root/$win_build
export WINEPATH="$mingw_runtime;$wb/qzkernel;$wb/qzlink;$wb/qzaddon"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi

# The cases the Windows run leaves out (tests/windows/skipped.txt says why for each).
skipped=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' tests/windows/skipped.txt | grep -v '^$' | paste -sd: -)
export GTEST_FILTER="-$skipped"

status=0
(cd "$win_build" && ctest --output-on-failure -j "$jobs" --timeout 300) || status=$?
wineserver -k 2>/dev/null || true
exit $status
