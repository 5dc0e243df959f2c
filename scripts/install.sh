#!/usr/bin/env bash
# Installs what building and testing Pontivar need and is missing: Debian packages listed in
# scripts/deps/*.txt (as root), then the pinned node packages of package-lock.json. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t wanted < <(grep -hvE '^\s*(#|$)' scripts/deps/*.txt | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "install.sh: these Debian packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  echo "install.sh: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Debian 12's own node is 18; the browser tests need node 20 or later (package.json) with npm.
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if ((node_major < 20)) || ! command -v npm >/dev/null; then
  echo "install.sh: the browser tests need node 20 or later with npm (found: $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi

if [[ -f package-lock.json ]]; then
  stamp=node_modules/.package-lock.json
  if [[ ! -f $stamp || package-lock.json -nt $stamp ]]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
