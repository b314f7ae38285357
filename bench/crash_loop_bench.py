#!/usr/bin/env python3
"""Crash loop: the real `morv` killed (SIGKILL) at random points and started
again until its inputs are gone, round after round, with and without the
record store.  After each round it counts what an operator would check:

  lost           inputs that are gone without an output
  twice          inputs that have more than one output
  partial        outputs that are not a whole message
  stray          files in the output folder that are not outputs (in-progress
                 files of a killed run, work files aside)
  table defects  a header count that disagrees with the file size, a key with
                 two rows, a key whose HOLDFLAG is not its number of inputs

and prints the sums.  Exit status 1 when any of them is not 0.

Usage: crash_loop_bench.py --morv BUILD/morv --morvmap BUILD/morvmap
           [--kills N] [--inputs N] [--keys N] [--store yes|no|both]
           [--max-delay-ms MS] [--seconds S] [--seed N] [--pause-ms MS] [--min-kills N]
"""
import argparse
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def mapping_text(store):
    t = open(os.path.join(SOURCE, "examples", "adt", "ADT.txt")).read()
    if store:
        t = t.replace("no_db = yes", "store_path = C:\\DB\\ADT.DBF")
        t = t.replace("[field PID_3_1]\nlength = 20\nroles = write_out_in",
                      "[field PID_3_1]\nlength = 20\nroles = key, write_out_in", 1)
        assert "roles = key" in t and "store_path" in t
    t = re.sub(r"input_path = .*", r"input_path = C:\\IN\\*.HL7", t)
    t = re.sub(r"output_path = .*", r"output_path = C:\\OUT\\ADT.*", t)
    return t


def message(msg_id, patient):
    return ("MSH|^~\\&|HIS|GENHOSP|CARDIO|CATHLAB|202403100800||ADT^A01^ADT_A01|%s|P|2.3\r"
            "EVN|A01|202403100800\r"
            "PID|1||%s^^^GENHOSP^MR||PATIENT^GIVEN^M||19600101|F|||1 MAIN ST^^SPRINGFIELD^IL^62701"
            "||(217)555-0100|||||ACC1\r"
            "PV1|1|I|CCU^10^A||||7000^HOUSE^GREGORY||||||||||||V1|||||||||||||||||||||||||"
            "202403100800\r") % (msg_id, patient)


def read_table(path):
    """(defects, {key: holdflag}) of a dBASE table read straight from its bytes."""
    defects = []
    try:
        b = open(path, "rb").read()
    except OSError as e:
        return ["table cannot be read: %s" % e], {}
    if len(b) < 32:
        return ["table shorter than its header"], {}
    count, header, record = struct.unpack_from("<IHH", b, 4)
    fields, at, offset = [], 32, 1
    while at + 32 <= header and b[at] != 0x0D:
        name = b[at:at + 11].split(b"\0")[0].decode("ascii", "replace")
        width = b[at + 16]
        fields.append((name, offset, width))
        offset += width
        at += 32
    if len(b) != header + count * record + 1:
        defects.append("size %d, header says %d rows of %d bytes after %d" % (len(b), count, record, header))
    cols = {name: (o, w) for name, o, w in fields}
    holds = {}
    if "PID_3_1" not in cols or "HOLDFLAG" not in cols:
        return defects + ["columns PID_3_1 and HOLDFLAG missing"], {}
    for r in range(count):
        rec = b[header + r * record: header + (r + 1) * record]
        if len(rec) < record:
            defects.append("row %d cut short" % (r + 1))
            break
        if rec[0:1] == b"*":
            continue
        ko, kw = cols["PID_3_1"]
        ho, hw = cols["HOLDFLAG"]
        key = rec[ko:ko + kw].decode("latin-1").strip()
        hold = rec[ho:ho + hw].decode("latin-1").strip()
        if key in holds:
            defects.append("key %s has two rows" % key)
        holds[key] = int(hold) if hold.isdigit() else 0
    return defects, holds


class Round:
    def __init__(self, args, store, rng, root):
        self.args, self.store, self.rng, self.root = args, store, rng, root
        self.c = os.path.join(root, "c")
        self.env = dict(os.environ, MORV_HOME=os.path.join(root, "home") + "/",
                        MORV_DRIVE_C=self.c, MORV_RUNTIME=os.path.join(root, "runtime"),
                        MORV_MIN_CPU_PAUSE_MS=str(args.pause_ms))

    def prepare(self, mapping):
        for sub in ("c/IN", "c/OUT", "c/DB"):
            shutil.rmtree(os.path.join(self.root, sub), ignore_errors=True)
            os.makedirs(os.path.join(self.root, sub))
        self.expected = {}
        keys = {}
        for i in range(self.args.inputs):
            msg_id = "M%d" % self.rng.randrange(10 ** 12)
            patient = "P%d" % self.rng.randrange(self.args.keys)
            self.expected[msg_id] = patient
            keys[patient] = keys.get(patient, 0) + 1
            with open(os.path.join(self.c, "IN", "I%05d.HL7" % i), "w") as f:
                f.write(message(msg_id, patient))
        self.keys = keys
        self.mapping = mapping

    def run(self, budget):
        """Kills and restarts morv until its inputs are gone; returns the kills."""
        kills = 0
        while True:
            cmd = [self.args.morv, "C:\\MAP\\ADT.MPR", "/=100000"]
            p = subprocess.Popen(cmd, env=self.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            if kills < budget:
                delay = self.rng.uniform(0, self.args.max_delay_ms) / 1000.0
                try:
                    p.wait(timeout=delay)
                except subprocess.TimeoutExpired:
                    p.send_signal(signal.SIGKILL)
                    p.wait()
                    kills += 1
                    continue
            else:
                p.wait(timeout=600)
            if not any(n.upper().endswith(".HL7") for n in os.listdir(os.path.join(self.c, "IN"))):
                return kills

    def check(self):
        out = os.path.join(self.c, "OUT")
        seen, partial, stray = {}, 0, []
        for name in sorted(os.listdir(out)):
            path = os.path.join(out, name)
            if name.upper().endswith("$.$#$") or not os.path.isfile(path):
                continue  # the output-name counter file
            if "#" in name:
                stray.append(name)
                continue
            text = open(path, "rb").read().decode("latin-1")
            m = re.search(r"^MSH\|[^\r]*", text)
            fields = m.group(0).split("|") if m else []
            if len(fields) < 10 or "\rPV1|" not in text:
                partial += 1
                continue
            seen[fields[9]] = seen.get(fields[9], 0) + 1
        left = [n for n in os.listdir(os.path.join(self.c, "IN"))
                if os.path.isfile(os.path.join(self.c, "IN", n))]
        lost = sum(1 for m in self.expected if m not in seen)
        twice = sum(1 for m, n in seen.items() if n > 1)
        defects = []
        if self.store:
            defects, holds = read_table(os.path.join(self.c, "DB", "ADT.DBF"))
            for key, n in self.keys.items():
                if holds.get(key) != n:
                    defects.append("key %s: HOLDFLAG %s, %d inputs" % (key, holds.get(key), n))
        return lost, twice, partial, stray + ["IN/" + n for n in left], defects


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morv", required=True)
    ap.add_argument("--morvmap", required=True)
    ap.add_argument("--kills", type=int, default=1000, help="kills per store setting")
    ap.add_argument("--inputs", type=int, default=300, help="inputs per round")
    ap.add_argument("--keys", type=int, default=100, help="patients (store keys) per round")
    ap.add_argument("--store", choices=["yes", "no", "both"], default="both")
    ap.add_argument("--max-delay-ms", type=float, default=400.0)
    ap.add_argument("--seconds", type=float, default=0, help="stop a setting after this long")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--pause-ms", type=int, default=0, help="MORV_MIN_CPU_PAUSE_MS")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    ap.add_argument("--min-kills", type=int, default=0,
                    help="fail when a setting gets fewer kills (a run too short to say much)")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    failed = False
    settings = {"yes": [True], "no": [False], "both": [False, True]}[args.store]
    for store in settings:
        root = tempfile.mkdtemp(prefix="morv_crash_loop_")
        os.makedirs(os.path.join(root, "c", "MAP"))
        os.makedirs(os.path.join(root, "home"))
        os.makedirs(os.path.join(root, "runtime"))
        text_path = os.path.join(root, "ADT.txt")
        open(text_path, "w").write(mapping_text(store))
        subprocess.run([args.morvmap, "build", text_path, "-o",
                        os.path.join(root, "c", "MAP", "ADT.MPR")], check=True,
                       stdout=subprocess.DEVNULL)
        totals = dict(kills=0, inputs=0, rounds=0, lost=0, twice=0, partial=0, stray=0, defects=0)
        start = time.time()
        rnd = Round(args, store, rng, root)
        while totals["kills"] < args.kills:
            if args.seconds and time.time() - start > args.seconds:
                break
            rnd.prepare(None)
            totals["kills"] += rnd.run(args.kills - totals["kills"])
            lost, twice, partial, stray, defects = rnd.check()
            totals["inputs"] += args.inputs
            totals["rounds"] += 1
            totals["lost"] += lost
            totals["twice"] += twice
            totals["partial"] += partial
            totals["stray"] += len(stray)
            totals["defects"] += len(defects)
            for what in stray[:5] + defects[:5]:
                print("  round %d: %s" % (totals["rounds"], what), file=sys.stderr)
            if lost or twice or partial or stray or defects:
                print("  round %d: lost %d, twice %d, partial %d (work folder %s)"
                      % (totals["rounds"], lost, twice, partial, root), file=sys.stderr)
                args.keep = True
        print("%s: %d kills, %d inputs in %d rounds, %d lost, %d converted twice, %d partial, "
              "%d stray files, %d table defects (%.0f s)"
              % ("with the record store" if store else "without the record store",
                 totals["kills"], totals["inputs"], totals["rounds"], totals["lost"],
                 totals["twice"], totals["partial"], totals["stray"], totals["defects"],
                 time.time() - start))
        if any(totals[k] for k in ("lost", "twice", "partial", "stray", "defects")):
            failed = True
        if totals["kills"] < args.min_kills:
            print("  only %d kills, at least %d wanted" % (totals["kills"], args.min_kills),
                  file=sys.stderr)
            failed = True
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
