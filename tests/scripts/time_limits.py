#!/usr/bin/env python3
"""Fails when a test of the build tree has no time limit: a hang there would stall the whole
run with no word of which test it was."""
import json
import os
import subprocess
import sys
import tempfile


def main() -> int:
    build = sys.argv[1]
    # Listed from a folder of its own that names the build, since ctest writes its log where it
    # runs and the build may be another account's (the tests' run as an ordinary account).
    with tempfile.TemporaryDirectory(prefix="orvex-time-limits-") as folder:
        with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as f:
            f.write(f'subdirs("{os.path.abspath(build)}")\n')
        shown = subprocess.run(["ctest", "--show-only=json-v1"], cwd=folder,
                               check=True, capture_output=True, text=True, timeout=120)
    tests = json.loads(shown.stdout)["tests"]
    unbounded = []
    for test in tests:
        limits = [p["value"] for p in test.get("properties", []) if p["name"] == "TIMEOUT"]
        if not limits or float(limits[0]) <= 0:
            unbounded.append(test["name"])
    if not tests:
        print("no tests listed in", build, file=sys.stderr)
        return 1
    for name in unbounded:
        print("no time limit:", name, file=sys.stderr)
    print(f"{len(tests) - len(unbounded)} of {len(tests)} tests have a time limit")
    return 1 if unbounded else 0


if __name__ == "__main__":
    sys.exit(main())
