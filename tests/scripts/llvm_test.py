"""scripts/llvm's choice of clang: by what apt offers (a stand-in apt-cache answering as each
release's does) and by what is installed (a stand-in folder tree). Run as:

    python3 llvm_test.py --source SOURCE_TREE [unittest arguments]"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True

import script_tests  # noqa: E402  (after the line above, so nothing is cached)

from processes import for_load  # noqa: E402  (after the line above, so nothing is cached)

SOURCE = None
WAIT = 30

# apt-cache as a release answers: the version Debian's clang package stands for, and the
# versions it carries, each with the packages it has of that version.
APT_CACHE = r"""#!/bin/bash
case $1 in
  depends) [[ -n $DEFAULT ]] && printf 'clang\n  Depends: clang-%s\n  Depends: clang-tools-%s\n' "$DEFAULT" "$DEFAULT" ;;
  pkgnames) for v in $CARRIED; do printf 'clang-%s\nclang-%s-doc\nclang-tidy-%s\n' "${v%%:*}" "${v%%:*}" "${v%%:*}"; done ;;
  policy)
    for v in $CARRIED; do
      pk=${v#*:}
      for p in ${pk//+/ }; do
        [[ $2 == "$p-${v%%:*}" || $2 == "${p/N/${v%%:*}}" ]] || continue
        printf '%s:\n  Installed: (none)\n  Candidate: 1:%s.1-1\n' "$2" "${v%%:*}"
        exit 0
      done
    done
    printf '%s:\n  Installed: (none)\n  Candidate: (none)\n' "$2" ;;
esac
"""
WHOLE = "clang libclang-rt-N-dev llvm"


class Llvm(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orvex-llvm-test-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.folder])
        os.makedirs(os.path.join(self.folder, "bin"))
        with open(os.path.join(self.folder, "bin", "apt-cache"), "w") as f:
            f.write(APT_CACHE)
        os.chmod(os.path.join(self.folder, "bin", "apt-cache"), 0o755)

    def call(self, function, env):
        # Under set -e and pipefail, as the scripts that source it run.
        return subprocess.run(["bash", "-c", f'set -euo pipefail; source "$1"/scripts/llvm; {function}', "bash", SOURCE],
                              env={**os.environ, "PATH": os.path.join(self.folder, "bin") + os.pathsep + os.environ["PATH"],
                                   **env}, capture_output=True, text=True, timeout=for_load(WAIT))

    def test_the_version_offered_is_the_releases_own_unless_it_is_too_old(self):
        # name, the release's clang, the versions it carries (version:its packages), the choice.
        cases = [
            ("Debian 12: its own clang 14 is too old, 16 is the oldest newer one", "14",
             [f"{v}:{WHOLE}" for v in (13, 14, 15, 16, 19, 22)], "16"),
            ("Debian 13: its own clang 19, though it carries 22", "19",
             [f"{v}:{WHOLE}" for v in (17, 18, 19, 22)], "19"),
            ("its own lacks the sanitizer runtimes: the oldest whole newer one", "19",
             ["18:clang llvm", "19:clang llvm", f"21:{WHOLE}", f"22:{WHOLE}"], "21"),
            ("no clang package names a default", "", [f"{v}:{WHOLE}" for v in (15, 17, 20)], "17"),
            ("none new enough", "15", [f"{v}:{WHOLE}" for v in (13, 14, 15)], None),
            ("none whole", "19", ["19:clang libclang-rt-N-dev", "20:clang llvm"], None),
        ]
        for name, default, carried, chosen in cases:
            with self.subTest(name):
                done = self.call("llvm_offered", {"DEFAULT": default,
                                                  "CARRIED": "\n".join(c.replace(" ", "+") for c in carried)})
                self.assertEqual(done.stdout.strip() or None, chosen, done.stderr)
                self.assertEqual(done.returncode, 0 if chosen else 1, done.stderr)

    def test_the_version_installed_is_the_newest_with_its_clang_and_symbolizer(self):
        # name, what is installed (version: clang++, symbolizer), the choice.
        cases = [
            ("one", {16: (True, True)}, "16"),
            ("the newest of two, by number", {9: (True, True), 16: (True, True), 19: (True, True)}, "19"),
            ("a symbolizer without its clang, and a clang without its symbolizer, don't count",
             {16: (True, True), 19: (False, True), 20: (True, False)}, "16"),
            ("too old", {14: (True, True)}, None),
            ("none", {}, None),
        ]
        for name, installed, chosen in cases:
            with self.subTest(name):
                prefix = tempfile.mkdtemp(dir=self.folder)
                for version, (clang, symbolizer) in installed.items():
                    for present, path in ((clang, f"usr/bin/clang++-{version}"),
                                          (symbolizer, f"usr/lib/llvm-{version}/bin/llvm-symbolizer")):
                        if present:
                            os.makedirs(os.path.dirname(os.path.join(prefix, path)), exist_ok=True)
                            with open(os.path.join(prefix, path), "w") as f:
                                f.write("#!/bin/sh\n")
                            os.chmod(os.path.join(prefix, path), 0o755)
                done = self.call("llvm_installed", {"llvm_prefix": prefix})
                self.assertEqual(done.stdout.strip() or None, chosen, done.stderr)
                done = self.call("llvm_symbolizer", {"llvm_prefix": prefix})
                self.assertEqual(done.stdout.strip() or None,
                                 chosen and f"{prefix}/usr/lib/llvm-{chosen}/bin/llvm-symbolizer", done.stderr)


if __name__ == "__main__":
    script_tests.run(sys.modules[__name__])
