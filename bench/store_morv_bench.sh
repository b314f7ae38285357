#!/bin/sh
# Record store inside the real engine: one `morv` pass over COUNT HL7 ADT
# messages with the shipped example mapping (examples/adt/ADT.txt) given a
# record store keyed on PID-3.1 (every patient comes twice: one new row, one
# update), against the same pass without a record store.  Prints wall and
# CPU time of each pass and the syncs the store made (with strace, when
# installed).
# Usage: bench/store_morv_bench.sh [COUNT] [BUILD]   (defaults 1000 and build/bench)
set -e
cd "$(dirname "$0")/.."
count=${1:-1000}
build=${2:-${MORV_BENCH_BUILD:-build/bench}}
if [ -z "$2" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORV_TESTS=OFF >/dev/null
  cmake --build "$build" --target morv morvmap >/dev/null
fi
work=${TMPDIR:-/tmp}/morv_store_morv_bench

# run NAME STORE TRACE: one pass; STORE "yes" gives the mapping a record store.
run() {
  rm -rf "$work"
  mkdir -p "$work/home" "$work/c/IN" "$work/c/OUT" "$work/c/MAP" "$work/runtime"
  /usr/bin/python3 - "$work" "$count" "$2" <<'PY'
import re, sys
work, count, store = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "yes"
t = open("examples/adt/ADT.txt").read()
if store:
    t = t.replace("no_db = yes", "store_path = C:\\DB\\ADT.DBF")
    t = t.replace("[field PID_3_1]\nlength = 20\nroles = write_out_in",
                  "[field PID_3_1]\nlength = 20\nroles = key, write_out_in", 1)
    assert "roles = key" in t and "store_path" in t
t = re.sub(r"input_path = .*", r"input_path = C:\\IN\\*.HL7", t)
t = re.sub(r"output_path = .*", r"output_path = C:\\OUT\\ADT.*", t)
open(work + "/ADT.txt", "w").write(t)
for i in range(count):
    p = 400000 + i % max(1, count // 2)
    m = ("MSH|^~\\&|HIS|GENHOSP|CARDIO|CATHLAB|20240310%04d||ADT^A01^ADT_A01|MSG%d|P|2.3\r"
         "EVN|A01|20240310%04d\r"
         "PID|1||%d^^^GENHOSP^MR||PATIENT%d^GIVEN^M||19600101|F|||%d MAIN ST^^SPRINGFIELD^IL^62701"
         "||(217)555-0100|||||ACC%d\r"
         "PV1|1|I|CCU^10^A||||7000^HOUSE^GREGORY||||||||||||V%d|||||||||||||||||||||||||"
         "202403100800\r") % (i % 10000, i, i % 10000, p, i, i % 900, i, 50000 + i)
    open(work + "/c/IN/M%05d.HL7" % i, "w").write(m)
PY
  "$build/morvmap" build "$work/ADT.txt" -o "$work/c/MAP/ADT.MPR" >/dev/null
  export MORV_HOME="$work/home/" MORV_DRIVE_C="$work/c" MORV_RUNTIME="$work/runtime"
  if [ "$3" = trace ]; then
    strace -f -y -e trace=fsync -o "$work/trace.txt" "$build/morv" 'C:\MAP\ADT.MPR' "/=$count"
    printf '%-22s syncs of the store files: %s (table %s, index %s) for %s inputs\n' "$1" \
      "$(grep -c 'fsync([0-9]*<[^>]*\.\(DBF\|DBT\|MDX\)>' "$work/trace.txt")" \
      "$(grep -c 'fsync([0-9]*<[^>]*\.DBF>' "$work/trace.txt")" \
      "$(grep -c 'fsync([0-9]*<[^>]*\.MDX>' "$work/trace.txt")" "$count"
  else
    /usr/bin/time -f "$1 wall %e s, CPU %U s user + %S s system" \
      "$build/morv" 'C:\MAP\ADT.MPR' "/=$count"
  fi
  left=$(ls "$work/c/IN" | wc -l)
  [ "$left" -eq 0 ] || { echo "$left inputs left" >&2; exit 1; }
}

run "no record store:     " no
run "record store (synced)" yes
if command -v strace >/dev/null; then run "record store" yes trace; fi
rm -rf "$work"
