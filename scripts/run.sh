#!/usr/bin/env bash
# Starts the desktop application HVShare from a build tree on your display,
# building it first when it is missing (a Release build of HVShare and the
# notifier in the tree, with a progress line: scripts/ensure-built.sh).
#   scripts/run.sh [build-dir] [HVShare arguments...]     (build-dir: build)
# The first run on a machine sets it up once as root (HVShare /oninstall:
# the machine settings store and the machine's TLS certificate), directly
# from a root shell, else through sudo.
# HVShare itself needs an administrator: root, or a member of sudo, wheel or
# admin. Start it as yourself: run as root it has no user profile to offer
# for migration. Started through sudo (sudo scripts/run.sh, or a root shell
# of sudo -i), it runs as the user who asked when that user is an
# administrator; HV_RUN_AS_ROOT=1 keeps it root.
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
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] && [ "${HV_RUN_AS_ROOT:-0}" != 1 ]; then
  if ! entry="$(getent passwd "$SUDO_USER")"; then
    echo "run.sh: $SUDO_USER (who ran sudo) is unknown here: HVShare runs as root" >&2
  elif ! id -nG "$SUDO_USER" | tr ' ' '\n' | grep -qxE 'sudo|wheel|admin'; then
    echo "run.sh: $SUDO_USER (who ran sudo) is no administrator (sudo, wheel or admin): HVShare runs as root" >&2
  elif ! command -v runuser >/dev/null; then
    echo "run.sh: runuser is missing: HVShare runs as root" >&2
  else
    # That user's own home, runtime folder and session bus, not root's.
    uid="$(echo "$entry" | cut -d: -f3)"
    home="$(echo "$entry" | cut -d: -f6)"
    runtime="/run/user/$uid"
    unset XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
    user_env=(HOME="$home" USER="$SUDO_USER" LOGNAME="$SUDO_USER")
    if [ -d "$runtime" ]; then
      user_env+=(XDG_RUNTIME_DIR="$runtime")
      [ -S "$runtime/bus" ] && user_env+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus")
    fi
    echo "run.sh: starting HVShare as $SUDO_USER (HV_RUN_AS_ROOT=1 keeps it root)"
    exec runuser -u "$SUDO_USER" -- env "${user_env[@]}" "$app" "$@"
  fi
fi
if [ "$(id -u)" -eq 0 ]; then
  echo "run.sh: HVShare runs as root: it offers no user profile to migrate (start scripts/run.sh as yourself for that)"
fi
exec "$app" "$@"
