#!/usr/bin/env bash
# The Debian package, from a built tree: makes it with cpack, checks its name,
# Depends, files and maintainer scripts, unpacks it into a temporary root
# (dpkg -x), starts the installed binary there on a free loopback port with a
# one-picture library, fetches / and /api/config, stops it by its pid, and
# verifies the systemd unit where systemd-analyze exists, its sandbox included
# (the offline exposure score must stay at most max_exposure).
#
#   tests/package/run.sh [BUILD_DIR]          (default: build)
#
# It never installs into the system (dpkg -i): that would add a user, files under
# /opt and a unit on the machine running the tests, and take dpkg's lock that
# other work on the machine may need. The maintainer scripts are only syntax-checked.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
prefix=opt/quartzLens
# A tiny library scans in milliseconds; this bounds a slow start on a loaded machine.
start_timeout_s=30
# systemd-analyze security's overall exposure, 0 (locked down) to 10 (exposed).
max_exposure=2.5

work="$(mktemp -d /tmp/ql-package-XXXXXX)"
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}

echo "-- cpack"
rm -rf "$build/package"
if ! (cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
fi
shopt -s nullglob
debs=("$build"/package/*.deb)
[[ ${#debs[@]} -eq 1 ]] || fail "expected one .deb in $build/package, found ${#debs[@]}"
deb="${debs[0]}"
version="$(dpkg-deb -f "$deb" Version)"
[[ "$(basename "$deb")" == "quartzlens_${version}_amd64.deb" ]] || fail "unexpected name $(basename "$deb")"
echo "   $(basename "$deb"), $(du -h "$deb" | cut -f1)"

echo "-- control"
depends="$(dpkg-deb -f "$deb" Depends)"
depend_names=" $(echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/[ (:].*//' | tr '\n' ' ')"
# lsof and procps free the port at start-up; the rest comes from dpkg-shlibdeps: the
# thumbnail formats' own decoders among them, and no general image library.
for need in lsof procps adduser libc6 libstdc++6 libjpeg62-turbo libspng0 libdeflate0 libwebp7 libssl3 zlib1g; do
  [[ "$depend_names" == *" $need "* ]] || fail "Depends lacks $need: $depends"
done
[[ "$depend_names" != *" libvips"* ]] || fail "Depends names libvips: $depends"
dpkg-deb -e "$deb" "$work/control"
[[ "$(cat "$work/control/conffiles")" == "/etc/quartzlens/config.ini" ]] || fail "conffiles: $(cat "$work/control/conffiles")"
for script in preinst postinst prerm postrm; do
  [[ -x "$work/control/$script" ]] || fail "$script missing or not executable"
  sh -n "$work/control/$script" || fail "$script: syntax error"
done
grep -q "adduser --system" "$work/control/postinst" || fail "postinst does not make the system user"
# An edited settings file of a package before 0.2.0 (bin/config.ini) moves to /etc.
for script in preinst postinst postrm; do
  grep -q "mv_conffile /$prefix/bin/config.ini /etc/quartzlens/config.ini" "$work/control/$script" ||
    fail "$script does not move the old conffile"
done

echo "-- contents"
dpkg-deb -x "$deb" "$work/root"
for file in "$prefix/bin/quartzLens" etc/quartzlens/config.ini "$prefix/share/quartzLens/config.ini" \
  "$prefix/share/quartzLens/templates/index.html" "$prefix/share/quartzLens/static/app.js" \
  "$prefix/share/quartzLens/static/style.css" "$prefix/share/quartzLens/static/default.png" \
  lib/systemd/system/quartzlens.service; do
  [[ -f "$work/root/$file" ]] || fail "/$file is not in the package"
done
# The program reads config.ini beside its executable: there, a link to the conffile.
[[ "$(readlink "$work/root/$prefix/bin/config.ini")" == /etc/quartzlens/config.ini ]] ||
  fail "/$prefix/bin/config.ini is not a link to /etc/quartzlens/config.ini"
# Every line of the shipped config.ini is a comment: nothing overrides the command line here.
if grep -qvE '^[[:space:]]*(#|;|$)' "$work/root/etc/quartzlens/config.ini"; then
  fail "the shipped config.ini sets a key"
fi

echo "-- the installed binary"
mkdir -p "$work/library/cats" "$work/run"
printf 'not really a jpeg' >"$work/library/cats/tom.jpg"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
(cd "$work/run" && exec "$work/root/$prefix/bin/quartzLens" "SCAN_DIRS=$work/library" "PORT=$port") \
  >"$work/out.log" 2>&1 &
pid=$!
for ((i = 0; i < start_timeout_s * 10; ++i)); do
  grep -q "启动 Web 服务器" "$work/out.log" && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/out.log" >&2; fail "the installed binary ended early"; }
  sleep 0.1
done
grep -q "启动 Web 服务器: http://0.0.0.0:$port/" "$work/out.log" || { cat "$work/out.log" >&2; fail "no start line"; }
grep -q "已加入搜索的图片数量: 1 " "$work/out.log" || { cat "$work/out.log" >&2; fail "the library was not indexed"; }
curl -fsS --max-time 10 "http://127.0.0.1:$port/" >"$work/page.html" || fail "GET / failed"
grep -q "/static/" "$work/page.html" || fail "GET / is not the page shell"
curl -fsS --max-time 10 "http://127.0.0.1:$port/api/config" >"$work/config.json" || fail "GET /api/config failed"
python3 - "$work/config.json" <<'PY' || fail "GET /api/config: $(cat "$work/config.json")"
import json, sys
answer = json.load(open(sys.argv[1]))
assert answer["code"] == 200 and "data" in answer, answer
PY
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""

echo "-- the systemd unit"
unit="$work/root/lib/systemd/system/quartzlens.service"
for setting in User=quartzlens NoNewPrivileges=yes ProtectSystem=strict ProtectHome=read-only \
  PrivateTmp=yes Restart=on-failure "ExecStart=/$prefix/bin/quartzLens" CapabilityBoundingSet= \
  SystemCallFilter=@system-service UMask=0077; do
  grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
# Start-up frees the port by finding and signalling other processes.
if grep -qE '^(ProtectProc|PrivatePIDs|PrivateUsers)=' "$unit"; then
  fail "the unit hides the processes that start-up must be able to stop"
fi
if command -v systemd-analyze >/dev/null; then
  # Verified with ExecStart pointing into the unpacked root, where the binary exists.
  # A setting it cannot parse is only a warning, so any output fails the check.
  mkdir -p "$work/unit"
  sed "s#^ExecStart=/$prefix/#ExecStart=$work/root/$prefix/#" "$unit" >"$work/unit/quartzlens.service"
  if ! systemd-analyze verify "$work/unit/quartzlens.service" >"$work/verify.log" 2>&1 || [[ -s "$work/verify.log" ]]; then
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify found faults in the unit"
  fi
  systemd-analyze security --offline=true "$work/unit/quartzlens.service" >"$work/security.log" 2>&1 || true
  exposure="$(sed -n 's/.*Overall exposure level for quartzlens.service: \([0-9.]*\).*/\1/p' "$work/security.log")"
  [[ -n "$exposure" ]] || { cat "$work/security.log" >&2; fail "no exposure score from systemd-analyze security"; }
  awk -v e="$exposure" -v max="$max_exposure" 'BEGIN { exit !(e <= max) }' ||
    { grep -v '✓' "$work/security.log" >&2; fail "the unit's exposure is $exposure, above $max_exposure"; }
  echo "   exposure $exposure (at most $max_exposure)"
else
  echo "   systemd-analyze not found: unit not verified"
fi
echo "package test passed"
