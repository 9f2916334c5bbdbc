#!/bin/sh
# Runs one of the page's npm scripts with the npm on PATH when the test runs: a tree configured
# before Node was installed runs the page tests once it is.
#   npm_run.sh SCRIPT
command -v npm >/dev/null 2>&1 || { echo "node and npm are needed for the page tests: run scripts/setup" >&2; exit 1; }
exec npm run --silent "$@"
