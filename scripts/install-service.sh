#!/usr/bin/env bash
# Installs HVService as a systemd unit and starts it, or removes it again.
#
#   scripts/install-service.sh [--build DIR] [PREFIX]
#   scripts/install-service.sh --uninstall [--build DIR] [PREFIX]
#
# Installs the programs of the build folder (default build/, built first
# when missing) into PREFIX (default /opt/halvern-share) with cmake --install,
# then runs "PREFIX/HVService /installservice" and "/start". The unit goes to
# /etc/systemd/system, or to HALVERN_SHARE_UNIT_DIR when that is set (e.g.
# /run/systemd/system for a unit that lasts until the next boot).
# --uninstall runs "PREFIX/HVService /uninstallservice" and removes what the
# install put into PREFIX (listed in PREFIX/.installed-files). Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
prefix=/opt/halvern-share
uninstall=0
while [ $# -gt 0 ]; do
  case "$1" in
    --uninstall) uninstall=1 ;;
    --build) shift; build="$1" ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    -*) echo "install-service: unknown option $1" >&2; exit 2 ;;
    *) prefix="$1" ;;
  esac
  shift
done
case "$prefix" in
  /*) ;;
  *) echo "install-service: the prefix must be an absolute path" >&2; exit 2 ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "install-service: run as root (the service runs as root)" >&2
  exit 1
fi

if [ "$uninstall" -eq 1 ]; then
  status=0
  if [ -x "$prefix/HVService" ]; then
    "$prefix/HVService" /uninstallservice || status=$?
  else
    echo "install-service: $prefix/HVService is not installed" >&2
    status=1
  fi
  if [ -f "$prefix/.installed-files" ]; then
    while IFS= read -r file || [ -n "$file" ]; do
      case "$file" in "$prefix"/*) rm -f -- "$file" ;; esac
    done < "$prefix/.installed-files"
    rm -f -- "$prefix/.installed-files"
  fi
  rmdir --ignore-fail-on-non-empty "$prefix" 2>/dev/null || true
  exit "$status"
fi

[ -f "$build/build.ninja" ] || scripts/build.sh "$build"
# The service starts programs from this folder in users' sessions: it must
# belong to root and be writable by nobody else.
install -d -m 0755 -o root -g root "$prefix"
# What was installed, for --uninstall: cmake's manifest of this install (one
# install of a build folder at a time, so the manifest is this one's).
exec 9>"$build/.install-service.lock"
flock 9
cmake --install "$build" --prefix "$prefix"
while IFS= read -r file || [ -n "$file" ]; do
  printf '%s\n' "${file//\/.\//\/}"
done < "$build/install_manifest.txt" > "$prefix/.installed-files"
flock -u 9
if ! "$prefix/HVService" /installservice; then
  unit="${HALVERN_SHARE_UNIT_DIR:-/etc/systemd/system}/HVService.service"
  if [ ! -f "$unit" ]; then
    echo "install-service: the unit could not be installed" >&2
    exit 1
  fi
  echo "install-service: $unit exists already; starting it"
fi
"$prefix/HVService" /start
