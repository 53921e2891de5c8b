#!/bin/bash
# Installs what the end-to-end tests need, only when it is missing.
set -e
here="$(cd "$(dirname "$0")" && pwd)"

# Debian's colour emoji font, so that screenshots show emoji as people see them.
missing=""
for p in chromium fonts-noto-color-emoji nodejs npm systemd; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# Debian's own Node.js (18 on Debian 12) and npm run the browser scripts; a
# node and npm from elsewhere serve as well when both are on the PATH.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing="$(echo "$missing" | sed -e 's/ nodejs//' -e 's/ npm//')"
fi
if [ -n "$missing" ]; then
  echo "installing:$missing"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
fi

# The pinned playwright-core runs on Node.js 18 and later: say so before
# npm fails in its own words.
major="$(node -p 'process.versions.node.split(".")[0]')"
if [ "$major" -lt 18 ]; then
  echo "the browser tests need Node.js 18 or later; $(command -v node) is $(node --version)" >&2
  exit 1
fi

# The browser driver and the accessibility checker, at the versions
# package-lock.json pins (installed again when an older checkout left others).
pinned() {
  (cd "$here" && node -e '
    const deps = require("./package.json").dependencies;
    for (const [name, version] of Object.entries(deps)) {
      let got = null;
      try { got = require(`./node_modules/${name}/package.json`).version; } catch (e) {}
      if (got !== version) process.exit(1);
    }')
}
if ! pinned; then
  (cd "$here" && npm ci --no-audit --no-fund)
fi
