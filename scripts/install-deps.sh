#!/usr/bin/env bash
# Installs, with apt-get, every Debian 12 package that building and testing the kit needs.
# Packages already present are left alone, so a second run costs nothing.
set -euo pipefail

packages=(
  cmake make ninja-build pkg-config g++ clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev libmsgpack-dev libbson-dev
  python3 python3-aiosmtpd tinyproxy libssl-dev
  pybind11-dev python3-dev python3-pytest python3-msgpack
  nats-server libnats-dev
  openssl
)

# The cross tool chain and Wine, for `make test-windows` (scripts/install-deps.sh windows).
windows_packages=(
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64
  wine32:i386
)
[ "${1:-}" = windows ] && packages=("${windows_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# 32-bit packages (the 32-bit Wine runtime) need the i386 architecture known to dpkg.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
