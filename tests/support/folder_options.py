"""The folders a Python test program is given before unittest's own arguments."""

import argparse
import os


def folder_options(names):
    """Parses a required `--name PATH` for each of `names`. Returns {NAME: absolute path}, dashes
    as underscores (--fake-steam gives FAKE_STEAM), and the arguments left for unittest."""
    parser = argparse.ArgumentParser()
    for name in names:
        parser.add_argument(f"--{name}", required=True)
    ns, rest = parser.parse_known_args()
    folders = {}
    for name in names:
        key = name.replace("-", "_")
        folders[key.upper()] = os.path.abspath(getattr(ns, key))
    return folders, rest
