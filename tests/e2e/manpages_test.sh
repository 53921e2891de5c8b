#!/bin/bash
# The manual pages tarvo(8) and tarvo.conf(5): man renders both without a
# warning, tarvo.conf(5) names every key the server reads, and tarvo(8) names
# every option of the program's own help.
# Usage: manpages_test.sh SOURCE_DIR TARVO_BINARY
set -u
src="$(cd "$1" && pwd)"
binary="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
tmp="$(mktemp -d /tmp/tarvo-man-XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
failures=0

# Keys such as *log are also file patterns: the test runs among files they
# would match (what `make run` leaves in build/), so a key expanded by the
# shell instead of read as a word shows up as a failure here, not only
# after a run.
mkdir "$tmp/among"
touch "$tmp/among/tarvo-Win-debug.log" "$tmp/among/old.porta" "$tmp/among/-x.sala"
cd "$tmp/among" || exit 1

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

for page in tarvo.8 tarvo.conf.5; do
  if ! MANWIDTH=80 man --warnings -l "$src/man/$page" >"$tmp/$page.txt" 2>"$tmp/$page.err"; then
    fail "man -l $page failed: $(cat "$tmp/$page.err")"
  elif [ -s "$tmp/$page.err" ]; then
    fail "man --warnings -l $page: $(cat "$tmp/$page.err")"
  fi
  [ -s "$tmp/$page.txt" ] || fail "man -l $page rendered nothing"
  # The rendered text without overstrikes and with plain hyphens.
  sed -e 's/.\x08//g' -e 's/\xe2\x80\x90/-/g' -e 's/\xe2\x88\x92/-/g' "$tmp/$page.txt" | tr -s ' \n' ' ' >"$tmp/$page.flat"
done

# Every key (or key prefix such as *sala, *proibido) written in the sources.
keys="$(grep -rhoE '"\*[A-Za-z0-9]+' "$src/src" | tr -d '"' | sort -u)"
[ -n "$keys" ] || fail "no keys found in $src/src"
while IFS= read -r key; do
  [ -n "$key" ] || continue
  grep -qF -- "$key" "$tmp/tarvo.conf.5.flat" || fail "tarvo.conf(5) does not document $key"
done <<<"$keys"

# Every option the program's help names.
"$binary" --help >"$tmp/help" 2>&1
status=$?
[ $status -eq 0 ] || fail "tarvo --help exited $status"
options="$(grep -oE '(^|[ [{|,])--?[a-z][a-z0-9]*' "$tmp/help" | sed -E 's/^[ [{|,]//' | sort -u)"
[ -n "$options" ] || fail "tarvo --help named no option: $(cat "$tmp/help")"
while IFS= read -r option; do
  [ -n "$option" ] || continue
  grep -qE -- "(^|[^a-z-])$option([^a-z0-9]|$)" "$tmp/tarvo.8.flat" || fail "tarvo(8) does not document $option"
done <<<"$options"

if [ $failures -ne 0 ]; then
  echo "0 passed, $failures failed"
  exit 1
fi
echo "1 passed, 0 failed"
