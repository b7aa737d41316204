#!/usr/bin/env bash
# Cross-builds the kit for 64-bit and 32-bit Windows with mingw-w64 and runs its test suites
# under Wine, with the Linux build's broker and tools as the peers. Exits non-zero on any failure.
#   scripts/test-windows.sh [LINUX_BUILD_DIR] [WIN64_BUILD_DIR] [JOBS] [WIN32_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
linux_build=${1:-build}
win64_build=${2:-build-win64}
jobs=${3:-4}
win32_build=${4:-build-win32}
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

./scripts/install-deps.sh
./scripts/install-deps.sh windows

# The Linux side: the peers and tools the cross checks run natively.
cmake -S . -B "$linux_build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$linux_build" -j "$jobs"

# The cases the Windows run leaves out (tests/windows/skipped.txt says why for each).
skipped=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' tests/windows/skipped.txt | grep -v '^$' | paste -sd: -)

# cross_build TOOLCHAIN BUILD_DIR: GoogleTest for the target (from the sources Debian
# installs, built once), then the kit, its examples and its test programs.
cross_build() {
  local toolchain=$root/cmake/toolchains/$1.cmake build=$2
  local gtest_build=$root/$build-gtest
  if [ ! -f "$gtest_build/prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$gtest_build" "${generator[@]}" \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_build/prefix"
    cmake --build "$gtest_build" -j "$jobs"
    cmake --install "$gtest_build" >/dev/null
  fi
  cmake -S . -B "$build" "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGTest_DIR="$gtest_build/prefix/lib/cmake/GTest" \
    -DQZ_LINUX_BUILD_DIR="$root/$linux_build"
  cmake --build "$build" -j "$jobs"
}

# cross_run TRIPLE WINEARCH BUILD_DIR: the build's ctest under Wine, in a Wine prefix of the
# build's own (made once). Wine programs share the host's loopback.
cross_run() {
  local triple=$1 arch=$2 wb=$root/$3
  local runtime
  runtime=$(dirname "$("$triple-g++-posix" -print-libgcc-file-name)")
  (
    export WINEPREFIX=$wb/wineprefix WINEARCH=$arch WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEPATH="$runtime;/usr/$triple/lib;$wb/qzkernel;$wb/qzlink;$wb/qzaddon"
    export GTEST_FILTER="-$skipped"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      # Made without the run's DLL path: with it, a prefix comes out without its system DLLs.
      env -u WINEPATH wineboot -i >/dev/null 2>&1 || true
      wineserver -w
    fi
    status=0
    (cd "$wb" && ctest --output-on-failure -j "$jobs" --timeout 300) || status=$?
    wineserver -k 2>/dev/null || true
    exit $status
  )
}

status=0
cross_build mingw-x86_64 "$win64_build"
cross_run x86_64-w64-mingw32 win64 "$win64_build" || status=1

echo "== 32-bit Windows (i686)"
cross_build mingw-i686 "$win32_build"
cross_run i686-w64-mingw32 win32 "$win32_build" || status=1
exit $status
