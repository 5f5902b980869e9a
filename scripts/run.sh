#!/usr/bin/env bash
# Starts the desktop application HVShare from a build tree on your display,
# building it first when it is missing (a Release build of HVShare and the
# notifier in the tree, with a progress line: scripts/ensure-built.sh).
#   scripts/run.sh [build-dir] [HVShare arguments...]     (build-dir: build)
# The first run on a machine sets it up once as root (HVShare /oninstall:
# the machine settings store and the machine's TLS certificate), directly
# from a root shell, else through sudo.
# HVShare itself needs an administrator: root, or a member of sudo, wheel or admin.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="build"
# The build folder: a first argument that is a folder, or that does not
# begin with "/" as every argument of HVShare does.
if [ $# -gt 0 ] && { [ -d "$1" ] || [ "${1#/}" = "$1" ]; }; then
  dir="$1"
  shift
fi
case "$dir" in
  /*) app="$dir/HVSync/HVSync/HVShare" ;;
  *) app="$PWD/$dir/HVSync/HVSync/HVShare" ;;
esac
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display (DISPLAY is not set)" >&2
  exit 1
fi
scripts/ensure-built.sh "$dir" HVShare HVNotify
store="${HALVERN_SHARE_MACHINE_STORE:-/var/lib/halvern-share}"
certificates="${HV_MACHINE_CERTIFICATES:-/var/lib/halvern-share/certificates}"
if [ ! -f "$store/machine-registry.db" ] || [ ! -f "$certificates/hvnshare.cert.pem" ]; then
  echo "run.sh: setting up this machine once (HVShare /oninstall as root)"
  if [ "$(id -u)" -eq 0 ]; then
    "$app" /oninstall
  elif command -v sudo >/dev/null; then
    sudo --preserve-env=HALVERN_SHARE_MACHINE_STORE,HV_MACHINE_CERTIFICATES "$app" /oninstall
  else
    echo "run.sh: the set-up needs root: run \"$app /oninstall\" in a root shell once" >&2
    exit 1
  fi
fi
exec "$app" "$@"
