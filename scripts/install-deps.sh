#!/bin/sh
# Installs the Debian packages a target needs when they are missing.
# Usage: scripts/install-deps.sh <package>...
set -e
missing=""
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
else
  echo "missing packages; run as root:"
  echo "  apt-get install -y$missing"
  exit 1
fi
