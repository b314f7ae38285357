#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
set -e
need=""
for pkg in cmake ninja-build g++ libgtest-dev python3 python3-dbfread python3-hl7 clang libclang-rt-14-dev \
           libssl-dev openssl \
           libasio-dev; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need="$need $pkg"
done
if [ -n "$need" ]; then
  echo "installing:$need"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q || true
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q $need
fi
