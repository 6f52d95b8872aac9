#!/usr/bin/env bash
# Runs a command inside a private session bus with an unlocked gnome-keyring whose
# files lie in a temporary home that is removed afterwards. The keyring daemon
# ends together with its session bus.
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_RUNTIME_DIR="$home/run" XDG_CACHE_HOME="$home/cache"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
inner='echo -n zornet-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
"$@"'
dbus-run-session -- bash -c "$inner" keyring-session "$@"
