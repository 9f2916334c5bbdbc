#!/usr/bin/env bash
# Builds the page and runs its unit tests with Debian 12's own Node.js, taken from Debian's
# packages without changing the machine: the packages are downloaded and unpacked into a folder
# (kept between runs), and node runs in a private mount namespace where an overlay lends it the
# built-ins Debian's node loads from /usr/share/nodejs.
#   debian_node.sh --ui UI_DIR --cache DIR
# The page is built into a temporary folder: ui/dist is read by other tests meanwhile.
set -euo pipefail

ui= cache=
while (($#)); do
  case $1 in
    --ui) ui=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    *) echo "usage: debian_node.sh --ui UI_DIR --cache DIR" >&2; exit 2 ;;
  esac
done
[[ -n $ui && -n $cache ]] || { echo "usage: debian_node.sh --ui UI_DIR --cache DIR" >&2; exit 2; }
fail() { echo "debian_node: $*" >&2; exit 1; }

[[ -d $ui/node_modules/vite ]] || fail "the page's packages are not installed in $ui/node_modules: run scripts/setup"

# Debian 12's Node.js is 18; the archive may also list a newer one from elsewhere. A later
# release's archive carries none: its own Node.js runs the page's other tests there.
versions=$(apt-cache madison nodejs 2>/dev/null | awk -F' *[|] *' '{ print $2 }')
[[ -n $versions ]] || fail "apt lists no nodejs at all (apt-cache madison nodejs): run apt-get update"
version=$(grep -m1 '^18\.' <<<"$versions" || true)
listed=$(sort -uV <<<"$versions" | paste -sd ' ')
if [[ -z $version ]]; then
  echo "debian_node: skipped: this machine's apt sources carry no Node.js 18 (Debian 12's, the oldest the page's tools must run on), only $listed"
  exit 77
fi

root=$cache/$version
if [[ ! -f $root/.complete ]]; then
  rm -rf "$root" "$root.new"
  mkdir -p "$root.new/debs"
  # nodejs, its library, the node-* packages that lend the built-ins, and any library the
  # machine lacks.
  wanted=("nodejs=$version" "libnode108=$version")
  direct() { apt-cache depends --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances "$1" 2>/dev/null | awk '$1 == "Depends:" && $2 !~ /^</ { print $2 }'; }
  for p in $(direct "libnode108=$version"); do
    case $p in
      node-*) ;;
      *) dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || wanted+=("$p") ;;
    esac
  done
  # The node-* packages, with the node-* packages they need in turn.
  queue=($(direct "libnode108=$version" | grep '^node-' || true))
  while ((${#queue[@]})); do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    [[ " ${wanted[*]} " == *" $p "* ]] && continue
    wanted+=("$p")
    queue+=($(direct "$p" | grep '^node-' || true))
  done
  echo "debian_node: downloading ${wanted[*]}"
  download=(apt-get download -q)
  # As root, apt would hand the download to its own user, who cannot write here.
  [[ $(id -u) -ne 0 ]] || download+=(-o APT::Sandbox::User=root)
  if ! (cd "$root.new/debs" && "${download[@]}" "${wanted[@]}" >download.log 2>&1); then
    cat "$root.new/debs/download.log" >&2
    fail "could not download Debian's Node.js packages from the archive (above); the check needs it"
  fi
  for deb in "$root.new"/debs/*.deb; do dpkg-deb -x "$deb" "$root.new"; done
  rm -rf "$root.new/debs"
  touch "$root.new/.complete"
  mv "$root.new" "$root"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The namespace, and the overlay with it, ends with this command.
in_namespace() {
  local unshare=(unshare --mount --propagation private)
  [[ $(id -u) -eq 0 ]] || unshare+=(--map-root-user)
  "${unshare[@]}" env ROOT="$root" bash -c '
    set -e
    mount -t overlay overlay -o "lowerdir=$ROOT/usr/share:/usr/share" /usr/share
    export PATH="$ROOT/usr/bin:$PATH"
    export LD_LIBRARY_PATH="$ROOT/usr/lib/x86_64-linux-gnu:$ROOT/lib/x86_64-linux-gnu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    exec "$@"' in_namespace "$@"
}

found=$(in_namespace node --version) || fail "Debian's node $version does not start"
[[ $found == v18.* ]] || fail "expected Debian's Node.js 18, ran $found"
echo "debian_node: Node.js $found from Debian's nodejs $version"

cd "$ui"
echo "debian_node: building the page"
in_namespace node node_modules/vite/bin/vite.js build --outDir "$work/dist" --emptyOutDir --logLevel warn \
  || fail "the page does not build with Debian's Node.js $found"
# As the program's policy needs it: one module script, one style sheet, no inline code.
index=$work/dist/index.html
[[ -f $index ]] || fail "the build wrote no index.html"
scripts=$(grep -o '<script[^>]*>' "$index" || true)
[[ $(grep -c . <<<"$scripts") -eq 1 && $scripts == *'type="module"'*' src="/assets/'*'.js"'* ]] \
  || fail "the built page has not one module script: $scripts"
! grep -q '<script[^>]*>[^<[:space:]]' "$index" || fail "the built page has inline code"
[[ $(grep -c 'rel="stylesheet"' "$index") -eq 1 ]] || fail "the built page has not one style sheet"

echo "debian_node: the page's unit tests"
in_namespace node node_modules/vitest/vitest.mjs run --cache=false \
  || fail "the page's unit tests fail with Debian's Node.js $found"
echo "debian_node: the page builds and passes its unit tests with Debian's Node.js $found"
