#!/usr/bin/env bash
# Starts the desktop application HVShare from a build tree on your display.
#   scripts/run.sh [build-dir] [HVShare arguments...]     (build-dir: build)
# The first run on a machine sets it up once as root (sudo HVShare
# /oninstall: the machine settings store and the machine's TLS certificate).
# HVShare itself needs an administrator: root, or a member of sudo, wheel or admin.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="build"
if [ $# -gt 0 ] && [ -d "$1" ]; then
  dir="$1"
  shift
fi
case "$dir" in
  /*) app="$dir/HVSync/HVSync/HVShare" ;;
  *) app="$PWD/$dir/HVSync/HVSync/HVShare" ;;
esac
if [ ! -x "$app" ]; then
  echo "run.sh: $app is missing; build it first: scripts/build.sh $dir" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display (DISPLAY is not set)" >&2
  exit 1
fi
store="${HALVERN_SHARE_MACHINE_STORE:-/var/lib/halvern-share}"
certificates="${HV_MACHINE_CERTIFICATES:-/var/lib/halvern-share/certificates}"
if [ ! -f "$store/machine-registry.db" ] || [ ! -f "$certificates/hvnshare.cert.pem" ]; then
  echo "run.sh: setting up this machine once (HVShare /oninstall as root)"
  if [ "$(id -u)" -eq 0 ]; then
    "$app" /oninstall
  else
    sudo --preserve-env=HALVERN_SHARE_MACHINE_STORE,HV_MACHINE_CERTIFICATES "$app" /oninstall
  fi
fi
exec "$app" "$@"
