#!/usr/bin/env bash
# The run command installs only what the launcher needs, builds only the two programs it runs and
# the demo network's files, serves those files from the build tree with the built launcher as the
# server's own, and runs the server and the launcher in one network of their own where only
# loopback is up, as the user who started it; it shows how to point kvctl at its demo launcher
# server. Run as root, it starts the demo as an unprivileged user too. It runs as a copy beside
# stand-ins for the package installer, cmake and the two programs, so nothing is installed or
# built. Usage: demo_test.sh REPOSITORY
set -euo pipefail
repo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/stand-ins"
cp "$repo/scripts/demo" "$repo/scripts/loopback-only" "$work/scripts/"
printf '#!/bin/sh\necho "$*" >"$INSTALL_ARGS"\n' >"$work/scripts/install-deps"
# Each stand-in program notes its user id, its network namespace and the network interfaces that are
# up there.
cat >"$work/stand-ins/cmake" <<'STAND_IN'
#!/usr/bin/env bash
echo "$*" >>"$CMAKE_CALLS"
if [ "$1" = --build ]; then
  mkdir -p build/release/tools/devserver build/release/src/app
  network='echo "$(id -u) $(readlink /proc/self/ns/net) $(ip -o link show up | cut -d: -f2 | tr -d " " | tr "\n" " ")"'
  printf '#!/bin/sh\necho "$*" >"$DEVSERVER_ARGS"\n%s >"$DEVSERVER_NET"\necho "listening 127.0.0.1:4242"\nexec sleep 60\n' \
    "$network" >build/release/tools/devserver/kv-devserver
  printf '#!/bin/sh\n%s >"$LAUNCHER_NET"\necho "launcher with $KESTROVA_SERVER and $*"\n' \
    "$network" >build/release/src/app/kestrova
  chmod +x build/release/tools/devserver/kv-devserver build/release/src/app/kestrova
fi
STAND_IN
chmod +x "$work/scripts/install-deps" "$work/stand-ins/cmake"

failed=0
fail() { echo "FAILED: $*"; failed=1; }
own_net=$(readlink /proc/self/ns/net)

# display: the DISPLAY the demo is started with ("" for none); then the command that starts it as
# another user, if any.
run_demo() {
  local display=(-u DISPLAY)
  [ -z "$1" ] || display=("DISPLAY=$1")
  shift
  rm -rf "$work/build" "$work/calls" "$work"/*-net "$work"/*-args
  "$@" env -u KESTROVA_SERVER -u KESTROVA_LOOPBACK_ONLY -u WAYLAND_DISPLAY "${display[@]}" \
    CMAKE_CALLS="$work/calls" INSTALL_ARGS="$work/install-args" DEVSERVER_ARGS="$work/devserver-args" \
    DEVSERVER_NET="$work/devserver-net" LAUNCHER_NET="$work/launcher-net" PATH="$work/stand-ins:$PATH" \
    timeout -k 5 60 bash "$work/scripts/demo" --from-starter 2>&1
}

# The demo just run by the user `uid`, in its own network.
check_demo() {
  local uid=$1 out=$2
  grep -qsx -- '--no-test-tools' "$work/install-args" ||
    fail "the install was not of what the launcher needs alone: $(cat "$work/install-args")"
  builds=$(grep -- '^--build' "$work/calls" || true)
  [ -n "$builds" ] || fail "nothing was built"
  while read -r line; do
    [ -n "$line" ] || continue
    targets=$(sed -n 's/.*--target \(.*\)$/\1/p' <<<"$line" | tr ' ' '\n' | sort | tr '\n' ' ')
    [ "$targets" = "kestrova kv-devserver kv_demo_root " ] ||
      fail "the build was not of the launcher, the demo server and its files alone: $line"
  done <<<"$builds"
  grep -qx -- '--root build/release/demo/files --servers build/release/demo/servers.json --users build/release/demo/users.json --launcher build/release/src/app/kestrova --port 0' \
    "$work/devserver-args" 2>/dev/null ||
    fail "the demo server did not serve the built demo files and launcher: $(cat "$work/devserver-args" 2>&1)"
  grep -qx 'to point kvctl at it: export KESTROVA_SERVER=127.0.0.1:4242' <<<"$out" ||
    fail "no KESTROVA_SERVER line for kvctl in: $out"
  grep -qx 'launcher with 127.0.0.1:4242 and --from-starter' <<<"$out" ||
    fail "the launcher was not run on the demo server: $out"

  local server_uid="" server_net="" server_up="" launcher_uid="" launcher_net="" launcher_up=""
  read -r server_uid server_net server_up <"$work/devserver-net" 2>/dev/null || true
  read -r launcher_uid launcher_net launcher_up <"$work/launcher-net" 2>/dev/null || true
  [ "$server_uid $launcher_uid" = "$uid $uid" ] ||
    fail "the demo ran as user $server_uid (server) and $launcher_uid (launcher), not as $uid, who started it"
  if grep -q 'allows no private network namespace' <<<"$out"; then
    echo "user $uid: this system allows no private network namespace, and the demo said so"
    return
  fi
  [ "$server_net" != "$own_net" ] || fail "the demo server ran in the machine's network"
  [ "$launcher_net" = "$server_net" ] || fail "the launcher ran in another network than its server"
  [ "$server_up $launcher_up" = "lo lo" ] || fail "more than loopback was up: server: $server_up, launcher: $launcher_up"
  local enter="nsenter --target [0-9]* --net"
  [ "$uid" = 0 ] || enter+=" --user --preserve-credentials"
  grep -q "^and run kvctl in the demo's network: alias kvctl='$enter " <<<"$out" ||
    fail "no line to run kvctl in the demo's network in: $out"
}

check_demo "$(id -u)" "$(run_demo "")"
if [ "$(id -u)" = 0 ]; then
  chown -R 65534:65534 "$work"
  check_demo 65534 "$(run_demo "" setpriv --reuid=65534 --regid=65534 --clear-groups)"
fi

# A display reached over TCP cannot be seen from a network of loopback alone: the demo keeps the
# machine's network then, and says why.
out=$(run_demo "localhost:10.0")
grep -q 'is reached over the network' <<<"$out" || fail "no word on the TCP display in: $out"
launcher_net=""
read -r _ launcher_net _ <"$work/launcher-net" 2>/dev/null || true
[ "$launcher_net" = "$own_net" ] || fail "the launcher ran where its TCP display is out of reach"
exit $failed
