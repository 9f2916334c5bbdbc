#!/usr/bin/env python3
"""Fails when a test of the build tree has no time limit: a hang there would stall the whole
run with no word of which test it was."""
import json
import subprocess
import sys


def main() -> int:
    build = sys.argv[1]
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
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
