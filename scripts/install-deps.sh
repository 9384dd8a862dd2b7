#!/usr/bin/env bash
# Installs every Debian package the suite needs to build, run and test.
# Idempotent and non-interactive; run as root (or through sudo).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6network6 libqt6sql6
  libleveldb-dev libsnappy-dev libssl-dev openssl libcurl4-openssl-dev
  libtinyxml2-dev libtinyxml-dev libjsoncpp-dev liblog4cplus-dev libace-dev
  libarchive-dev libarchive-tools msitools libmsi-dev libgcab-dev wixl gcab dbus-daemon
  libproxy-dev libsystemd-dev libblkid-dev libglib2.0-dev e2fsprogs
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 python3-cryptography socat tinyproxy xz-utils tar osslsigncode libproxy1-plugin-webkit
  clang libclang-rt-14-dev llvm ccache
  liblzma-dev zlib1g-dev curl diffutils time desktop-file-utils
  libvulkan-dev mesa-vulkan-drivers
  qt6-webengine-dev qt6-webchannel-dev libxcb1-dev xvfb xdotool x11-utils imagemagick trayer
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
