#!/bin/bash
# `make install` into temporary places, as the current user: the files, their
# modes, the stripped binary, the manual pages, the paths written into the
# unit, a kept tarvo.conf, and the unit as systemd-analyze sees it; and the
# pair `make cert` makes with the lines it prints.
# Usage: install_test.sh SOURCE_DIR TARVO_BINARY
set -u
src="$1"
binary="$2"
tmp="$(mktemp -d /tmp/tarvo-install-XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

expect_mode() {  # path mode
  [ -e "$1" ] || { fail "$1 missing"; return; }
  local got
  got="$(stat -c %a "$1")"
  [ "$got" = "$2" ] || fail "$1 has mode $got, not $2"
}

expect_line() {  # file line
  grep -qxF -- "$2" "$1" || fail "$1 lacks the line: $2"
}

# The owner the files should have: the service user when it exists and we
# may give files away, else whoever installs.
expected_owner() {
  if [ "$(id -u)" = 0 ] && id -u tarvo >/dev/null 2>&1; then echo tarvo; else id -un; fi
}

install_into() {  # log name, make arguments...
  local log="$tmp/$1.log"
  shift
  if ! make -s -C "$src" install TARVO_BIN="$binary" CREATE_USER=no "$@" >"$log" 2>&1; then
    fail "make install $*"
    cat "$log"
  fi
}

# 1. Onto a temporary prefix, unit beside it: everything the unit names exists.
prefix="$tmp/opt/tarvo"
unitdir="$tmp/etc/systemd/system"
mandir="$tmp/share/man"
install_into direct PREFIX="$prefix" UNITDIR="$unitdir" MANDIR="$mandir"
unit="$unitdir/tarvo.service"
expect_mode "$prefix/tarvo" 755
expect_mode "$prefix/tarvo.conf" 600
expect_mode "$unit" 644
# The binary under test, stripped: the same program without its symbols.
strip -o "$tmp/stripped" "$binary"
cmp -s "$prefix/tarvo" "$tmp/stripped" || fail "the installed binary is not $binary stripped"
[ -z "$(nm "$prefix/tarvo" 2>/dev/null)" ] || fail "the installed binary still has symbols"
expect_mode "$mandir/man8/tarvo.8" 644
expect_mode "$mandir/man5/tarvo.conf.5" 644
cmp -s "$mandir/man8/tarvo.8" "$src/man/tarvo.8" || fail "the installed tarvo.8 is not man/tarvo.8"
cmp -s "$mandir/man5/tarvo.conf.5" "$src/man/tarvo.conf.5" || fail "the installed tarvo.conf.5 is not man/tarvo.conf.5"
cmp -s "$prefix/tarvo.conf" "$src/conf/tarvo.conf" || fail "the installed tarvo.conf is not the default one"
[ "$(stat -c %U "$prefix/tarvo.conf")" = "$(expected_owner)" ] || fail "tarvo.conf owner $(stat -c %U "$prefix/tarvo.conf")"
for line in "Type=simple" "ExecStart=$prefix/tarvo -papo" "WorkingDirectory=$prefix" "ReadWritePaths=$prefix" \
    "User=tarvo" "Restart=on-failure" 'ExecReload=/bin/kill -HUP $MAINPID' \
    "AmbientCapabilities=CAP_NET_BIND_SERVICE" "CapabilityBoundingSet=CAP_NET_BIND_SERVICE" \
    "NoNewPrivileges=yes" "ProtectSystem=strict" "PrivateTmp=yes" "ProtectHome=yes" \
    "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX"; do
  expect_line "$unit" "$line"
done
grep -q "@[A-Z]*@" "$unit" && fail "a placeholder was left in the unit: $(grep "@[A-Z]*@" "$unit")"

if ! command -v systemd-analyze >/dev/null; then
  fail "systemd-analyze is missing (make e2e-deps installs systemd)"
else
  # Any complaint about the unit fails; lines about the machine do not.
  report="$(cd "$tmp" && systemd-analyze verify "$unit" 2>&1)"
  status=$?
  complaints="$(echo "$report" | grep "tarvo.service")"
  if [ $status -ne 0 ] || [ -n "$complaints" ]; then
    fail "systemd-analyze verify (status $status): $report"
  fi
fi

# 2. A second install keeps the operator's tarvo.conf and its mode.
echo "*titulo editado pelo operador" >>"$prefix/tarvo.conf"
cp "$prefix/tarvo.conf" "$tmp/edited.conf"
install_into again PREFIX="$prefix" UNITDIR="$unitdir" MANDIR="$mandir"
cmp -s "$prefix/tarvo.conf" "$tmp/edited.conf" || fail "a second install replaced the existing tarvo.conf"
expect_mode "$prefix/tarvo.conf" 600
grep -q "keeping the existing" "$tmp/again.log" || fail "the second install did not say it kept tarvo.conf"

# 3. Into a staging root with the default places: DESTDIR only prefixes the
# files, the unit names the final paths.
stage="$tmp/stage"
install_into staged DESTDIR="$stage"
expect_mode "$stage/opt/tarvo/tarvo" 755
expect_mode "$stage/opt/tarvo/tarvo.conf" 600
expect_line "$stage/etc/systemd/system/tarvo.service" "ExecStart=/opt/tarvo/tarvo -papo"
expect_line "$stage/etc/systemd/system/tarvo.service" "ReadWritePaths=/opt/tarvo"
expect_mode "$stage/usr/local/share/man/man8/tarvo.8" 644
expect_mode "$stage/usr/local/share/man/man5/tarvo.conf.5" 644

# 4. The configuration `make run` starts with is private too, and made once.
run_build="$tmp/run-build"
make -s -C "$src" BUILD="$run_build" "$run_build/tarvo.conf" >"$tmp/run.log" 2>&1 || fail "make $run_build/tarvo.conf: $(cat "$tmp/run.log")"
expect_mode "$run_build/tarvo.conf" 600
echo "*titulo mudado" >>"$run_build/tarvo.conf"
cp "$run_build/tarvo.conf" "$tmp/run-edited.conf"
make -s -C "$src" BUILD="$run_build" "$run_build/tarvo.conf" >/dev/null 2>&1
cmp -s "$run_build/tarvo.conf" "$tmp/run-edited.conf" || fail "make run replaced an existing build/tarvo.conf"

# 5. `make cert`: a key only its owner reads, a certificate for localhost
# that matches it, and the four lines to add, one per line.
cert_build="$tmp/cert-build"
if ! make -s -C "$src" BUILD="$cert_build" cert >"$tmp/cert.log" 2>&1; then
  fail "make cert: $(cat "$tmp/cert.log")"
else
  for line in "*certificado tarvo-cert.pem" "*chave tarvo-key.pem" "*tlsporta 2324" "*htlsporta 8443"; do
    expect_line "$tmp/cert.log" "$line"
  done
  expect_mode "$cert_build/tarvo-key.pem" 600
  openssl x509 -in "$cert_build/tarvo-cert.pem" -noout -ext subjectAltName 2>/dev/null | grep -q "DNS:localhost" ||
    fail "the certificate does not name localhost"
  [ "$(openssl x509 -in "$cert_build/tarvo-cert.pem" -noout -pubkey | openssl sha256)" = \
    "$(openssl pkey -in "$cert_build/tarvo-key.pem" -pubout | openssl sha256)" ] || fail "the key does not match the certificate"
fi

if [ $failures -ne 0 ]; then
  echo "0 passed, $failures failed"
  exit 1
fi
echo "1 passed, 0 failed"
