#!/usr/bin/env bash
# Builds the web page and serves it on 127.0.0.1 with a plain static server (PORT, 8080
# unless set); stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-web.sh
port="${PORT:-8080}"
echo "Keyclack in a browser: http://127.0.0.1:$port/"
exec /usr/bin/python3 -m http.server "$port" --bind 127.0.0.1 --directory build-web/site
