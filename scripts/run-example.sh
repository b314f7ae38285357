#!/bin/sh
# Builds the engine and runs it on the shipped example interfaces
# (examples/adt): an HL7 ADT feed re-sent as HL7, and the same feed written
# as name-value files; (examples/csv-to-hl7) a comma-separated laboratory
# export sent on as one HL7 result message per line; (examples/worklist) the
# ADT feed as a name-value worklist with dates, a dictionary, variables and a
# display name combined from the stored row.  Everything happens in
# build/example/: the mappings are built there with morvmap, the samples
# copied into its input folders, and morv runs with MORV_HOME and drive C:
# pointing into it.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
sh scripts/deps.sh
cmake -S . -B build/release -G Ninja -DMORV_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target morv morvmap
bin=$root/build/release
demo=$root/build/example
rm -rf "$demo"
mkdir -p "$demo/home" "$demo/c/MORVDEMO/IN" "$demo/c/MORVDEMO/IN2" \
         "$demo/c/MORVDEMO/OUT/HL7" "$demo/c/MORVDEMO/OUT/NVP" "$demo/c/MORVDEMO/MAP" \
         "$demo/c/MORVDEMO/LABIN" "$demo/c/MORVDEMO/OUT/LAB" \
         "$demo/c/MORVDEMO/IN3" "$demo/c/MORVDEMO/OUT/WORKLIST" "$demo/c/MORVDEMO/DB"
"$bin/morvmap" build examples/adt/ADT.txt -o "$demo/c/MORVDEMO/MAP/ADT.MPR"
"$bin/morvmap" build examples/adt/NVP.txt -o "$demo/c/MORVDEMO/MAP/NVP.MPR"
"$bin/morvmap" build examples/csv-to-hl7/LAB.txt -o "$demo/c/MORVDEMO/MAP/LAB.MPR"
"$bin/morvmap" build examples/worklist/WORKLIST.txt -o "$demo/c/MORVDEMO/MAP/WORKLIST.MPR"
cp examples/worklist/SEX.DIC "$demo/c/MORVDEMO/MAP/"
cp examples/adt/samples/*.HL7 "$demo/c/MORVDEMO/IN/"
cp examples/adt/samples/*.HL7 "$demo/c/MORVDEMO/IN2/"
cp examples/csv-to-hl7/samples/*.CSV "$demo/c/MORVDEMO/LABIN/"
cp examples/worklist/samples/*.HL7 "$demo/c/MORVDEMO/IN3/"
export MORV_HOME="$demo/home/" MORV_DRIVE_C="$demo/c" MORV_RUNTIME="$demo/runtime"
mkdir -p "$MORV_RUNTIME"
"$bin/morv" 'C:\MORVDEMO\MAP\ADT.MPR'
"$bin/morv" 'C:\MORVDEMO\MAP\NVP.MPR'
"$bin/morv" 'C:\MORVDEMO\MAP\LAB.MPR'
# The worklist keeps a row per patient: the update (ADT2) finds the names
# that ADT1 stored, so ADT1 goes through a pass of its own first.
mv "$demo/c/MORVDEMO/IN3/ADT2.HL7" "$demo/c/MORVDEMO/IN3/ADT3.HL7" "$demo/"
"$bin/morv" 'C:\MORVDEMO\MAP\WORKLIST.MPR'
mv "$demo/ADT2.HL7" "$demo/ADT3.HL7" "$demo/c/MORVDEMO/IN3/"
"$bin/morv" 'C:\MORVDEMO\MAP\WORKLIST.MPR'
for f in "$demo"/c/MORVDEMO/OUT/HL7/* "$demo"/c/MORVDEMO/OUT/NVP/* "$demo"/c/MORVDEMO/OUT/LAB/* \
         "$demo"/c/MORVDEMO/OUT/WORKLIST/*; do
  [ -f "$f" ] || continue
  echo "=== ${f#$demo/}"
  tr '\r' '\n' < "$f"
done
echo "=== inputs left: $(ls "$demo/c/MORVDEMO/IN" "$demo/c/MORVDEMO/IN2" "$demo/c/MORVDEMO/LABIN" "$demo/c/MORVDEMO/IN3" | grep -c -e HL7 -e CSV || true)"
echo "=== day log"
cat "$demo"/home/Archive!/UPDATE!/*.TXT 2>/dev/null || cat "$demo/home/MORV.log" 2>/dev/null || true
