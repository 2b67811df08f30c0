#!/bin/bash
# Installs what building, running and testing Lurewatch needs on Debian 12.
# Safe to run again: it installs only what is missing.
set -eu
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo
need=(g++-mingw-w64-i686-posix mingw-w64-i686-dev cmake make wine wine32:i386 xvfb x11-apps
      googletest python3 python3-pytest python3-pytest-xdist curl nmap hydra medusa chromium
      inetutils-telnet rsyslog clang-14 libclang-rt-14-dev iproute2 util-linux imagemagick
      freetds-bin python3-impacket python3-pycryptodome python3-cryptography freerdp2-x11 xtightvncviewer
      tightvncpasswd procps wixl openssh-client sshpass python3-paramiko ncrack)
if [ "${1:-}" = "--run-only" ]; then
    need=(g++-mingw-w64-i686-posix mingw-w64-i686-dev cmake make wine wine32:i386 xvfb)
fi
missing=()
for p in "${need[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
