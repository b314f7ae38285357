#!/bin/sh
# Builds the engine and runs it on the shipped example interfaces
# (examples/adt): an HL7 ADT feed re-sent as HL7, and the same feed written
# as name-value files; (examples/csv-to-hl7) a comma-separated laboratory
# export sent on as one HL7 result message per line.  Everything happens in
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
         "$demo/c/MORVDEMO/LABIN" "$demo/c/MORVDEMO/OUT/LAB"
"$bin/morvmap" build examples/adt/ADT.txt -o "$demo/c/MORVDEMO/MAP/ADT.MPR"
"$bin/morvmap" build examples/adt/NVP.txt -o "$demo/c/MORVDEMO/MAP/NVP.MPR"
"$bin/morvmap" build examples/csv-to-hl7/LAB.txt -o "$demo/c/MORVDEMO/MAP/LAB.MPR"
cp examples/adt/samples/*.HL7 "$demo/c/MORVDEMO/IN/"
cp examples/adt/samples/*.HL7 "$demo/c/MORVDEMO/IN2/"
cp examples/csv-to-hl7/samples/*.CSV "$demo/c/MORVDEMO/LABIN/"
export MORV_HOME="$demo/home/" MORV_DRIVE_C="$demo/c" MORV_RUNTIME="$demo/runtime"
mkdir -p "$MORV_RUNTIME"
"$bin/morv" 'C:\MORVDEMO\MAP\ADT.MPR'
"$bin/morv" 'C:\MORVDEMO\MAP\NVP.MPR'
"$bin/morv" 'C:\MORVDEMO\MAP\LAB.MPR'
for f in "$demo"/c/MORVDEMO/OUT/HL7/* "$demo"/c/MORVDEMO/OUT/NVP/* "$demo"/c/MORVDEMO/OUT/LAB/*; do
  [ -f "$f" ] || continue
  echo "=== ${f#$demo/}"
  tr '\r' '\n' < "$f"
done
echo "=== inputs left: $(ls "$demo/c/MORVDEMO/IN" "$demo/c/MORVDEMO/IN2" "$demo/c/MORVDEMO/LABIN" | grep -c -e HL7 -e CSV || true)"
echo "=== day log"
cat "$demo"/home/Archive!/UPDATE!/*.TXT 2>/dev/null || cat "$demo/home/MORV.log" 2>/dev/null || true
