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
# /run/systemd/system for a unit that lasts until the next boot). The polkit
# action "com.corvane.halvernshare.update", through which a user's
# application runs PREFIX/Updater as root (pkexec, after an administrator's
# password), goes to /usr/share/polkit-1/actions, or to
# HALVERN_SHARE_POLKIT_DIR when that is set.
# --uninstall runs "PREFIX/HVService /uninstallservice" and removes what the
# install put into PREFIX (listed in PREFIX/.installed-files) and the action.
# Needs root. The service runs the programs of PREFIX as root and starts
# them in users' sessions, so PREFIX and every folder above it must be
# root's alone (owned by root, writable by no one else, no symlink);
# another PREFIX is refused before anything is done.
set -euo pipefail
umask 022
cd "$(dirname "$0")/.."

build=build
prefix=/opt/halvern-share
uninstall=0
while [ $# -gt 0 ]; do
  case "$1" in
    --uninstall) uninstall=1 ;;
    --build) shift; build="$1" ;;
    -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
    -*) echo "install-service: unknown option $1" >&2; exit 2 ;;
    *) prefix="$1" ;;
  esac
  shift
done
case "$prefix" in
  /*) ;;
  *) echo "install-service: the prefix must be an absolute path" >&2; exit 2 ;;
esac
# One spelling of it (no "//", ".", ".." or trailing "/"): the polkit action
# names PREFIX/Updater as the running Updater sees its own path.
prefix="$(realpath -m -s -- "$prefix")"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-service: run as root (the service runs as root)" >&2
  exit 1
fi

# PREFIX and each existing folder above it: root's, not a symlink, and
# writable by no one else (a sticky folder above, such as /tmp, may be
# writable by others: no one else can move or remove what root made in it).
not_roots_alone() {
  echo "install-service: $prefix is not root's alone: $1" >&2
  exit 1
}
check_folder() {
  local folder="$1" last="$2" owner mode
  [ -L "$folder" ] && not_roots_alone "$folder is a symlink"
  [ -d "$folder" ] || not_roots_alone "$folder is not a folder"
  read -r owner mode < <(stat -c '%u %a' -- "$folder")
  [ "$owner" -eq 0 ] || not_roots_alone "$folder belongs to user $owner"
  mode=$((8#$mode))
  if [ $((mode & 8#022)) -ne 0 ] && { [ "$last" -eq 1 ] || [ $((mode & 8#1000)) -eq 0 ]; }; then
    not_roots_alone "$folder can be written by others"
  fi
}
check_prefix() {
  local at="" part parts i
  IFS=/ read -ra parts <<< "${prefix#/}"
  check_folder / 0
  for ((i = 0; i < ${#parts[@]}; i++)); do
    part="${parts[i]}"
    [ -n "$part" ] || continue
    case "$part" in .|..) not_roots_alone "it holds \"$part\"" ;; esac
    at="$at/$part"
    [ -e "$at" ] || [ -L "$at" ] || return 0  # the rest is made by root below
    check_folder "$at" $((i == ${#parts[@]} - 1 ? 1 : 0))
  done
}
check_prefix

polkit_dir="${HALVERN_SHARE_POLKIT_DIR:-/usr/share/polkit-1/actions}"
policy="$polkit_dir/com.corvane.halvernshare.update.policy"
xml_escape() {
  printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g' -e "s/'/\&apos;/g"
}
updater_line="<annotate key=\"org.freedesktop.policykit.exec.path\">$(xml_escape "$prefix/Updater")</annotate>"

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
  # The action, when it is this prefix's (another install's stays).
  if [ -f "$policy" ] && grep -qF -- "$updater_line" "$policy"; then rm -f -- "$policy"; fi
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
install -d -m 0755 "$polkit_dir"
cat > "$policy.tmp" <<POLICY
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE policyconfig PUBLIC "-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd">
<policyconfig>
  <action id="com.corvane.halvernshare.update">
    <description>Install an update of Halvern Share</description>
    <message>Authentication is required to install an update of Halvern Share</message>
    <defaults>
      <allow_any>auth_admin_keep</allow_any>
      <allow_inactive>auth_admin_keep</allow_inactive>
      <allow_active>auth_admin_keep</allow_active>
    </defaults>
    $updater_line
    <annotate key="org.freedesktop.policykit.exec.allow_gui">true</annotate>
  </action>
</policyconfig>
POLICY
chmod 0644 "$policy.tmp"
mv -f -- "$policy.tmp" "$policy"
if ! "$prefix/HVService" /installservice; then
  unit="${HALVERN_SHARE_UNIT_DIR:-/etc/systemd/system}/HVService.service"
  if [ ! -f "$unit" ]; then
    echo "install-service: the unit could not be installed" >&2
    exit 1
  fi
  echo "install-service: $unit exists already; starting it"
fi
"$prefix/HVService" /start
