"""The start every test of a script shares: the folders it is given, then unittest's own
arguments."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from folder_options import folder_options  # noqa: E402

# CTest's SKIP_RETURN_CODE for these tests.
SKIPPED = 77


def run(module, folders=("source",), needs_root=None):
    """Sets each of `folders` (--source sets SOURCE) on `module` and runs its tests; where
    `needs_root` says why and this isn't root, says so and ends as skipped."""
    given, rest = folder_options(folders)
    for key, path in given.items():
        setattr(module, key, path)
    if needs_root and os.geteuid() != 0:
        print(f"{needs_root}; skipped", file=sys.stderr)
        sys.exit(SKIPPED)
    unittest.main(module=module, argv=[sys.argv[0], *rest], verbosity=2)
