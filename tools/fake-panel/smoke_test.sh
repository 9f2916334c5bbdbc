#!/usr/bin/env bash
# Starts the sample panel, reads the address it prints and asks it a few things with curl.
set -euo pipefail
bin=$1
dir=$(mktemp -d)
pid=
cleanup() {
  local status=$?
  if [[ $status -ne 0 && -f $dir/stderr ]]; then echo "the panel's standard error:" >&2; cat "$dir/stderr" >&2; fi
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

start() {
  # The background start may truncate the file only after the loop below has looked at it, so
  # the previous panel's address must not be there to be read.
  rm -f "$dir/address"
  "$bin" "$@" >"$dir/address" 2>"$dir/stderr" &
  pid=$!
  for _ in $(seq 1 600); do
    [[ -s $dir/address ]] && break
    kill -0 "$pid" 2>/dev/null || { echo "the panel ended early" >&2; exit 1; }
    sleep 0.1
  done
  addr=$(head -n1 "$dir/address")
}

stop() {
  kill "$pid"
  local status=0
  wait "$pid" || status=$?
  if [[ $status -ne 0 ]]; then echo "the panel ended with status $status" >&2; exit 1; fi
  pid=
}

check() {
  local name=$1
  shift
  if ! "$@"; then echo "FAILED: $name" >&2; exit 1; fi
  echo "ok: $name"
}

start
check "plain address" [ "${addr#http://127.0.0.1:}" != "$addr" ]
api="$addr/api/launcher/v1"
check "info" grep -q '"name":"Sorvik Test Community"' <(curl -sS --fail --max-time 30 "$api/info")
check "servers need a token" [ "$(curl -sS -o /dev/null -w '%{http_code}' --max-time 30 "$api/servers")" = 401 ]
check "servers" grep -q '"Main Operations"' <(curl -sS --fail --max-time 30 -H "Authorization: Bearer test-token" "$api/servers")
sum=$(curl -sS --fail --max-time 30 -H "Authorization: Bearer test-token" "$api/mods/101/files/addons/sorvik_core.pbo" | sha256sum | cut -d' ' -f1)
check "mod file matches its manifest" grep -q "$sum" <(curl -sS --fail --max-time 30 -H "Authorization: Bearer test-token" "$api/mods/101/manifest")
check "resumed mod file" [ "$(curl -sS -o /dev/null -w '%{http_code}' --max-time 30 -H 'Authorization: Bearer test-token' -H 'Range: bytes=100-' "$api/mods/101/files/mod.cpp")" = 206 ]
stop

start --release 1.4.0
api="$addr/api/launcher/v1"
curl -sS --fail --max-time 30 "$api/info" >"$dir/info"
check "release listed" grep -q '"name":"orvex-launcher.AppImage"' "$dir/info"
check "release key printed" grep -q '^release key (test only): [A-Za-z0-9+/]\{43\}=$' "$dir/stderr"
url=$(grep -o '"url":"/releases/[^"]*"' "$dir/info" | cut -d'"' -f4)
sum=$(curl -sS --fail --max-time 30 "$addr$url" | sha256sum | cut -d' ' -f1)
check "release file matches its digest" grep -q "\"sha256\":\"$sum\"" "$dir/info"
stop

start --https --ca-out "$dir/ca.pem"
check "https address" [ "${addr#https://127.0.0.1:}" != "$addr" ]
check "https info" grep -q '"enabled":true' <(curl -sS --fail --max-time 30 --cacert "$dir/ca.pem" "$addr/api/launcher/v1/info")
stop

start --scenario markup
check "markup server name served as sent" grep -qF '"name":"<img src=x onerror=window.orvexMarkupRan=1> Night Ops"' \
  <(curl -sS --fail --max-time 30 -H "Authorization: Bearer test-token" "$addr/api/launcher/v1/servers")
stop

start --hold-downloads 1
api="$addr/api/launcher/v1"
auth=(-H "Authorization: Bearer test-token")
check "the first download is served" [ "$(curl -sS --fail --max-time 30 "${auth[@]}" "$api/mods/101/files/mod.cpp" | wc -c)" = 180 ]
curl -sS --fail --max-time 120 "${auth[@]}" -o "$dir/held" "$api/mods/101/files/mod.cpp" &
held=$!
check "other requests are not held" grep -q '"Main Operations"' <(curl -sS --fail --max-time 30 "${auth[@]}" "$api/servers")
check "the next download is held" kill -0 "$held"
kill -USR1 "$pid"
wait "$held"
check "a held download goes on after SIGUSR1" [ "$(wc -c <"$dir/held")" = 180 ]
check "downloads pass after SIGUSR1" [ "$(curl -sS --fail --max-time 30 "${auth[@]}" "$api/mods/101/files/mod.cpp" | wc -c)" = 180 ]
stop

# A held reply sends its headers, waits for SIGUSR1 (which leaves the panel running) and then
# arrives whole; the next request to the same path is not held.
mission=/sessions/11/missions/sorvik_op_sample.Altis.pbo
start --stall "$mission"
api="$addr/api/launcher/v1"
curl -sS --fail --max-time 120 -D "$dir/held.head" -o "$dir/held.body" -H "Authorization: Bearer test-token" "$api$mission" &
fetch=$!
for _ in $(seq 1 600); do [[ -s $dir/held.head ]] && break; sleep 0.1; done
check "held reply sent its headers" grep -q '^HTTP/1.1 200' "$dir/held.head"
check "held reply holds its body" [ ! -s "$dir/held.body" ]
kill -USR1 "$pid"
check "held reply arrives" wait "$fetch"
check "held reply is whole" cmp -s "$dir/held.body" <(curl -sS --fail --max-time 30 -H "Authorization: Bearer test-token" "$api$mission")
stop

# A stalled download sends its headers and holds its body until SIGUSR1; later ones then pass.
start --stall-downloads 1
api="$addr/api/launcher/v1"
auth=(-H "Authorization: Bearer test-token")
check "the first download is served whole" [ "$(curl -sS --fail --max-time 30 "${auth[@]}" "$api/mods/101/files/mod.cpp" | wc -c)" = 180 ]
curl -sS --fail --max-time 120 "${auth[@]}" -D "$dir/stalled.head" -o "$dir/stalled.body" "$api/mods/101/files/mod.cpp" &
fetch=$!
for _ in $(seq 1 600); do [[ -s $dir/stalled.head ]] && break; sleep 0.1; done
check "a stalled download sent its headers" grep -q '^HTTP/1.1 200' "$dir/stalled.head"
sleep 0.5
check "a stalled download holds its body" [ ! -s "$dir/stalled.body" ]
kill -USR1 "$pid"
check "a stalled download arrives" wait "$fetch"
check "a stalled download is whole" [ "$(wc -c <"$dir/stalled.body")" = 180 ]
check "downloads pass after SIGUSR1" [ "$(curl -sS --fail --max-time 30 "${auth[@]}" "$api/mods/101/files/mod.cpp" | wc -c)" = 180 ]
stop
