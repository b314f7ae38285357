#!/usr/bin/env python3
"""Runs docs/tutorial.md as a new user would and checks what it promises.

Every ```sh block is run, in order, in one bash session (set -e) in a new
temporary folder, with the build folder first on PATH.  A ```output block
right after a ```sh block (only prose between them is not allowed: blank
lines only) is that block's expected standard output, compared exactly.

Usage: run_tutorial.py TUTORIAL.md BUILD_FOLDER
"""
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\w*)\s*$")


def blocks(text):
    """(kind, body, line) for each fenced block; kind '' for unlabelled."""
    out, kind, body, start = [], None, [], 0
    for number, line in enumerate(text.splitlines(), 1):
        m = FENCE.match(line)
        if kind is None and m:
            kind, body, start = m.group(1), [], number
        elif kind is not None and line.strip() == "```":
            out.append((kind, "\n".join(body) + "\n", start))
            kind = None
        elif kind is not None:
            body.append(line)
    return out


def main():
    tutorial, build = sys.argv[1], os.path.abspath(sys.argv[2])
    text = open(tutorial, encoding="utf-8").read()
    steps = []  # [command, expected or None, line]
    for kind, body, line in blocks(text):
        if kind == "sh":
            steps.append([body, None, line])
        elif kind == "output":
            if not steps or steps[-1][1] is not None:
                sys.exit(f"{tutorial}:{line}: an output block must follow a sh block")
            steps[-1][1] = body
    if not steps:
        sys.exit(f"{tutorial}: no sh blocks")
    marker = "@@@ tutorial step {} @@@"
    script = ["set -e"]
    for i, (command, _, _) in enumerate(steps):
        script.append(f"echo '{marker.format(i)}'")
        script.append(command)
    env = dict(os.environ, PATH=build + os.pathsep + os.environ.get("PATH", ""))
    for name in ("MORV_HOME", "MORV_DRIVE_C", "MORV_RUNTIME"):
        env.pop(name, None)
    with tempfile.TemporaryDirectory() as folder:
        run = subprocess.run(["bash", "-c", "\n".join(script)], cwd=folder, env=env,
                             capture_output=True, text=True, timeout=300)
    outputs = re.split(r"@@@ tutorial step (\d+) @@@\n", run.stdout)
    got = {int(outputs[i]): outputs[i + 1] for i in range(1, len(outputs) - 1, 2)}
    failed = False
    for i, (command, expected, line) in enumerate(steps):
        if i not in got:
            print(f"{tutorial}:{line}: the step did not run (an earlier command failed)\n{run.stderr}")
            failed = True
            break
        if expected is not None and got[i] != expected:
            print(f"{tutorial}:{line}: output differs\n--- expected\n{expected}--- got\n{got[i]}")
            failed = True
    if run.returncode != 0:
        print(f"{tutorial}: a command failed (status {run.returncode})\n{run.stderr}")
        failed = True
    if failed:
        sys.exit(1)
    print(f"{tutorial}: {len(steps)} steps ran as written")


if __name__ == "__main__":
    main()
