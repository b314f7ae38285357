#!/bin/sh
# Checks the shipped systemd units with systemd-analyze: a copy of each,
# with the engine path pointing at the program just built, must verify
# cleanly; and a copy whose program is missing must be refused, so that a
# verifier that accepts everything cannot pass this test.
# Usage: verify_units.sh SOURCE_DIR MORV_PROGRAM
set -e
src=$1
morv=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze missing"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for unit in "$src"/examples/deploy/*.service "$src"/examples/deploy/*.timer \
            "$src"/examples/deploy/*.path; do
  # The MLLP programs are built only when Asio is installed.
  case "$(basename "$unit")" in
    morvrx*|morvtx*)
      program="$morv$(basename "$unit" | cut -c5-6)"
      if [ ! -x "$program" ]; then
        echo "skipped $(basename "$unit"): $program not built"
        continue
      fi ;;
  esac
  sed "s#/usr/local/bin/morv#$morv#" "$unit" > "$tmp/$(basename "$unit")"
done
systemd-analyze verify "$tmp"/*.service "$tmp"/*.timer "$tmp"/*.path
mkdir "$tmp/broken"
sed "s#/usr/local/bin/morv#$tmp/no-such-program#" "$src"/examples/deploy/morv-adt.service \
  > "$tmp/broken/morv-adt.service"
if systemd-analyze verify "$tmp/broken/morv-adt.service" 2>/dev/null; then
  echo "a unit whose program is missing was accepted"
  exit 1
fi
echo "units verify"
