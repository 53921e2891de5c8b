#!/bin/bash
# Installs what the end-to-end tests need, only when it is missing.
set -e
here="$(cd "$(dirname "$0")" && pwd)"

missing=""
for p in chromium nodejs npm systemd; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# A node from elsewhere serves as well as Debian's.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing="$(echo "$missing" | sed -e 's/ nodejs//' -e 's/ npm//')"
fi
if [ -n "$missing" ]; then
  echo "installing:$missing"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
fi

# The browser driver and the accessibility checker for browser_test.js, at the versions package-lock.json pins.
if [ ! -f "$here/node_modules/playwright-core/package.json" ] || [ ! -f "$here/node_modules/axe-core/package.json" ]; then
  (cd "$here" && npm ci --no-audit --no-fund)
fi
