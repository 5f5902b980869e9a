#!/usr/bin/env bash
# Installs everything needed to build, test and run Halvern Share on Debian 12
# (the icon theme Adwaita too: the application's fall-back icon theme, so
# that every icon shows on any desktop).
# Safe to run again: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git python3 python3-dbusmock xdg-utils
  clang libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libssl-dev libcurl4-openssl-dev libsystemd-dev
  libx11-dev libxext-dev libxdamage-dev libxfixes-dev libxtst-dev libxrandr-dev
  libpulse-dev libglib2.0-dev gsettings-desktop-schemas
  qt6-base-dev qt6-base-private-dev qt6-svg-dev qt6-qpa-plugins libxcursor-dev libfontconfig-dev fonts-dejavu-core
  adwaita-icon-theme
  xvfb x11-xkb-utils xclip openbox pulseaudio iproute2 nftables rsync
  shared-mime-info openssl dbus zlib1g-dev
  systemd python3-dbusmock libnotify-dev libgcab-dev gcab
  libpipewire-0.3-dev pipewire wireplumber mutter qt6-wayland libxkbcommon-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

# From a root shell directly, else through sudo.
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: installing needs root: run it from a root shell" >&2; exit 1; }
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
