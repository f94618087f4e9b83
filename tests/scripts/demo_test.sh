#!/usr/bin/env bash
# The run command builds only the two programs it runs and the demo network's files, serves those
# files from the build tree and shows the line that points kvctl at its demo launcher server. It
# runs as a copy beside stand-ins for the package installer, cmake and the two programs, so nothing
# is installed or built. Usage: demo_test.sh REPOSITORY
set -euo pipefail
repo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/stand-ins"
cp "$repo/scripts/demo" "$work/scripts/demo"
printf '#!/bin/sh\nexit 0\n' >"$work/scripts/install-deps"
cat >"$work/stand-ins/cmake" <<'STAND_IN'
#!/usr/bin/env bash
echo "$*" >>"$CMAKE_CALLS"
if [ "$1" = --build ]; then
  mkdir -p build/release/tools/devserver build/release/src/app
  printf '#!/bin/sh\necho "$*" >"$DEVSERVER_ARGS"\necho "listening 127.0.0.1:4242"\nexec sleep 60\n' \
    >build/release/tools/devserver/kv-devserver
  printf '#!/bin/sh\necho "launcher with $KESTROVA_SERVER and $*"\n' >build/release/src/app/kestrova
  chmod +x build/release/tools/devserver/kv-devserver build/release/src/app/kestrova
fi
STAND_IN
chmod +x "$work/scripts/install-deps" "$work/stand-ins/cmake"

out=$(env -u KESTROVA_SERVER CMAKE_CALLS="$work/calls" DEVSERVER_ARGS="$work/devserver-args" \
  PATH="$work/stand-ins:$PATH" bash "$work/scripts/demo" --from-starter)
failed=0
fail() { echo "FAILED: $*"; failed=1; }

builds=$(grep -- '^--build' "$work/calls" || true)
[ -n "$builds" ] || fail "nothing was built"
while read -r line; do
  [ -n "$line" ] || continue
  targets=$(sed -n 's/.*--target \(.*\)$/\1/p' <<<"$line" | tr ' ' '\n' | sort | tr '\n' ' ')
  [ "$targets" = "kestrova kv-devserver kv_demo_root " ] ||
    fail "the build was not of the launcher, the demo server and its files alone: $line"
done <<<"$builds"
grep -qx -- '--root build/release/demo/files --servers build/release/demo/servers.json --users build/release/demo/users.json --port 0' \
  "$work/devserver-args" || fail "the demo server did not serve the built demo files: $(cat "$work/devserver-args")"
grep -qx 'to point kvctl at it: export KESTROVA_SERVER=127.0.0.1:4242' <<<"$out" ||
  fail "no KESTROVA_SERVER line for kvctl in: $out"
grep -qx 'launcher with 127.0.0.1:4242 and --from-starter' <<<"$out" || fail "the launcher was not run on the demo server: $out"
exit $failed
