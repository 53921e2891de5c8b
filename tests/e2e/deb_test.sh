#!/bin/bash
# The Debian package of the binary under test (`make deb-package`, as the
# current user), unpacked into a temporary root: its files and their places,
# the conffile, the maintainer scripts (the system user made, the service
# neither enabled nor started), and the program run there as the unit runs
# it: --version, and the configuration check on the shipped file and on a
# broken one.
# Usage: deb_test.sh SOURCE_DIR TARVO_BINARY
set -u
src="$1"
binary="$2"
tmp="$(mktemp -d /tmp/tarvo-deb-XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! make -s -C "$src" deb-package BUILD="$tmp/build" TARVO_BIN="$binary" >"$tmp/build.log" 2>&1; then
  cat "$tmp/build.log"
  echo "FAIL: make deb-package"
  echo "0 passed, 1 failed"
  exit 1
fi
deb="$(ls "$tmp"/build/deb/tarvo_*.deb)"
root="$tmp/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$tmp/control"

# 1. The files, where the unit and the manual expect them.
for f in usr/sbin/tarvo etc/tarvo/tarvo.conf lib/systemd/system/tarvo.service \
         usr/share/man/man8/tarvo.8.gz usr/share/man/man5/tarvo.conf.5.gz \
         usr/share/doc/tarvo/copyright; do
  [ -e "$root/$f" ] || fail "the package lacks /$f"
done
# Documents: dh_compress leaves small files as they are.
for f in README.md operations.md configuration.md commands.md; do
  ls "$root/usr/share/doc/tarvo/$f"* >/dev/null 2>&1 || fail "the package lacks /usr/share/doc/tarvo/$f"
done
cmp -s "$root/etc/tarvo/tarvo.conf" "$src/conf/tarvo.conf" || fail "/etc/tarvo/tarvo.conf is not conf/tarvo.conf"
grep -qx /etc/tarvo/tarvo.conf "$tmp/control/conffiles" || fail "/etc/tarvo/tarvo.conf is not a conffile"
[ -z "$(nm "$root/usr/sbin/tarvo" 2>/dev/null)" ] || fail "/usr/sbin/tarvo is not stripped"
depends="$(dpkg-deb -f "$deb" Depends)"
for d in adduser libssl3 libc-ares2; do
  [[ "$depends" == *"$d"* ]] || fail "Depends lacks $d: $depends"
done

unit="$root/lib/systemd/system/tarvo.service"
for line in "ExecStart=@/usr/sbin/tarvo /etc/tarvo/tarvo -papo" "WorkingDirectory=/var/lib/tarvo" \
    "ReadWritePaths=/etc/tarvo /var/lib/tarvo" "User=tarvo" "Group=tarvo" 'ExecReload=/bin/kill -HUP $MAINPID' \
    "ProtectSystem=strict" "WantedBy=multi-user.target"; do
  grep -qxF -- "$line" "$unit" || fail "the unit lacks the line: $line"
done
grep -n "@PREFIX@\|@USER@" "$unit" && fail "a placeholder was left in the unit"

# 2. The maintainer scripts: the user made, the service left to the operator.
postinst="$tmp/control/postinst"
grep -q "adduser --system" "$postinst" || fail "postinst does not create the system user"
grep -q "chown tarvo:tarvo /etc/tarvo /etc/tarvo/tarvo.conf" "$postinst" || fail "postinst does not give the configuration to tarvo"
grep -nE "deb-systemd-invoke|systemctl (start|restart|enable)" "$postinst" && fail "postinst starts or enables the service"
# The only enable kept is the one that restores an operator's own choice on upgrade.
if grep -q "deb-systemd-helper enable" "$postinst" &&
   ! grep -B2 "deb-systemd-helper enable" "$postinst" | grep -q "was-enabled"; then
  fail "postinst enables the service"
fi
sh -n "$postinst" || fail "postinst is not valid sh"
sh -n "$tmp/control/postrm" || fail "postrm is not valid sh"

# 3. The program in the temporary root, started the way the unit starts it:
# argument 0 names /etc/tarvo/tarvo, the working directory is /var/lib/tarvo.
run_as_unit() {  # arguments for tarvo; output in $tmp/out
  mkdir -p "$root/var/lib/tarvo"
  (cd "$root/var/lib/tarvo" && exec -a "$root/etc/tarvo/tarvo" "$root/usr/sbin/tarvo" "$@") >"$tmp/out" 2>&1
}

run_as_unit --version
status=$?
[ $status -eq 0 ] || fail "tarvo --version exited $status: $(cat "$tmp/out")"
grep -q "tarvo" "$tmp/out" || fail "tarvo --version did not name the program: $(cat "$tmp/out")"
grep -qi "openssl" "$tmp/out" || fail "tarvo --version did not name the TLS library: $(cat "$tmp/out")"

cp "$root/etc/tarvo/tarvo.conf" "$tmp/shipped.conf"
run_as_unit -teste
status=$?
[ $status -eq 0 ] || fail "tarvo -teste on the shipped file exited $status: $(cat "$tmp/out")"
grep -q "OK" "$tmp/out" || fail "tarvo -teste did not say the file is OK: $(cat "$tmp/out")"
cmp -s "$root/etc/tarvo/tarvo.conf" "$tmp/shipped.conf" || fail "tarvo -teste changed tarvo.conf"
[ -z "$(ls -A "$root/var/lib/tarvo")" ] || fail "tarvo -teste left files: $(ls -A "$root/var/lib/tarvo")"

sed -i 's/^\*hporta .*/*hporta abc/' "$root/etc/tarvo/tarvo.conf"
run_as_unit -teste
status=$?
[ $status -eq 1 ] || fail "tarvo -teste on a broken *hporta exited $status: $(cat "$tmp/out")"
grep -q "hporta" "$tmp/out" || fail "tarvo -teste did not name *hporta: $(cat "$tmp/out")"

if [ $failures -ne 0 ]; then
  echo "0 passed, $failures failed"
  exit 1
fi
echo "1 passed, 0 failed"
