"""The start every test of a script shares: the folders it is given, then unittest's own
arguments."""

import argparse
import os
import sys
import unittest

# CTest's SKIP_RETURN_CODE for these tests.
SKIPPED = 77


def run(module, folders=("source",), needs_root=None):
    """Sets each of `folders` (--source sets SOURCE) on `module` and runs its tests; where
    `needs_root` says why and this isn't root, says so and ends as skipped."""
    parser = argparse.ArgumentParser()
    for name in folders:
        parser.add_argument(f"--{name}", required=True)
    ns, rest = parser.parse_known_args()
    for name in folders:
        key = name.replace("-", "_")
        setattr(module, key.upper(), os.path.abspath(getattr(ns, key)))
    if needs_root and os.geteuid() != 0:
        print(f"{needs_root}; skipped", file=sys.stderr)
        sys.exit(SKIPPED)
    unittest.main(module=module, argv=[sys.argv[0], *rest], verbosity=2)
