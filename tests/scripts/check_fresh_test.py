"""scripts/check-fresh on a machine, with debootstrap, QEMU and the checkout's scripts as
stand-ins: the stand-in debootstrap notes how it was called and makes a small root holding a shell
and a few of the machine's tools, the stand-in QEMU notes its arguments and the init its disk
holds, then answers as the VM's console would, and the checkout is a one-commit repository whose
scripts/setup, scripts/build and scripts/test note their calls inside the root. The machine's apt configuration
is a fixture folder named through APT_CONFIG (as apt itself takes one), npm's settings a fixture
HOME and NPM_CONFIG_GLOBALCONFIG. Needs root (chroot, mounts, namespaces):

    python3 check_fresh_test.py --source SOURCE_TREE [unittest arguments]"""

import json
import math
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

sys.dont_write_bytecode = True

import script_tests  # noqa: E402  (after the line above, so nothing is cached)

from processes import default_signals, for_load, kill_marked, marked  # noqa: E402  (after the line above, so nothing is cached)

SOURCE = None
WAIT = 60
# A signal ends check-fresh's running step within this, on a machine not loaded beyond its
# processors (for_load stretches it on one that is); it takes well under a second.
ENDS_WITHIN = 10

# The machine's tools the small root holds, and stand-ins for what the root's steps call.
TOOLS = ("bash", "env", "sleep", "setsid", "unshare", "true", "cat", "touch")
ROOT_STAND_INS = {
    "update-ca-certificates": "exit 0\n",
    "node": "echo v18.20.4\n",
    "npm": "echo 9.2.0\n",
}
# The root's apt-get: update fails, as apt's does, on a source whose method the bare root lacks
# or whose folder or mirror list it can't read; what it read of a local one goes to /root/updated.
APT_GET = r"""#!/bin/bash
[[ $1 == update ]] || exit 0
: >/root/updated
fetch() {
  local uri suite path first
  for uri in $uris; do
    for suite in $suites; do
      case $uri in
        http:* | https:* | mirror:* | mirror+http:* | mirror+https:*) ;;
        file:* | copy:*)
          path=${uri#*:}
          read -r first <"$path/dists/$suite/Release" || { echo "E: $uri $suite has no Release" >&2; exit 100; }
          [[ -w $path ]] && first+=", writable" || first+=", read-only"
          echo "$uri $suite: $first" >>/root/updated ;;
        mirror+file:* | mirror+copy:*)
          read -r first <"${uri#*:}" || { echo "E: $uri has no mirror list" >&2; exit 100; }
          echo "$uri $suite: $first" >>/root/updated ;;
        *) echo "E: The method driver for $uri could not be found." >&2; exit 100 ;;
      esac
    done
  done
}
uris= suites=
while IFS= read -r line || [[ -n $line ]]; do
  case $line in
    URIs:*) uris=${line#URIs: } ;;
    Suites:*) suites=${line#Suites: } ;;
    "") fetch; uris= suites= ;;
  esac
done </etc/apt/sources.list.d/debian.sources
fetch
"""

DEBOOTSTRAP = """#!{python}
import os, shutil, subprocess, sys, time
with open(os.environ["FRESH_TEST_DEBOOTSTRAP_CALLS"], "a") as f:
    f.write(repr((sys.argv[1:], os.environ.get("http_proxy"))) + "\\n")
if os.environ.get("FRESH_TEST_DEBOOTSTRAP_STARTED"):
    # A long download: a child in a session of its own, and this one.
    subprocess.Popen(["setsid", "sleep", "600"])
    open(os.environ["FRESH_TEST_DEBOOTSTRAP_STARTED"], "w").close()
    time.sleep(600)
shutil.copytree(os.environ["FRESH_TEST_TEMPLATE"], sys.argv[-2], symlinks=True, dirs_exist_ok=True)
"""

# A tool of the machine's that check-fresh runs, slow where FRESH_TEST_SLOW names it: it notes that
# it started and waits, as a large root's unpacking, clone or removal does.
SLOW_TOOL = """#!/bin/bash
if [[ ${{FRESH_TEST_SLOW:-}} == {when} && {test} ]]; then
  touch "$FRESH_TEST_STARTED"
  sleep 600
fi
exec {tool} "$@"
"""
SLOW_TOOLS = {
    "tar": ("unpack", '" $* " == *" -xzf "*'),
    "git": ("clone", '$1 == clone'),
    "rm": ("remove", '${@: -1} == "$ORVEX_FRESH_CACHE/root"'),
}
# The machine's apt-get: a test installs nothing on the machine, and a tool check-fresh would
# install for itself (it lacks one the set-up installs) fails the test at once, named. Asking
# what apt would fetch is passed on.
MACHINE_APT_GET = """#!/bin/bash
if [[ " $* " != *" --print-uris "* ]]; then
  echo "apt-get $*: check-fresh's test would change the machine (is a tool scripts/setup test installs missing?)" >&2
  exit 100
fi
exec {apt_get} "$@"
"""
# The VM: its console says what the behaviour asks ("status N": the tests' summary and status N
# with the run's mark, "forged": a test's status lines without it, "silent": nothing, "hang":
# never powers off).
QEMU = """#!{python}
import json, os, subprocess, sys, time
args = sys.argv[1:]
image = args[args.index("-drive") + 1].split(",")[0].removeprefix("file=")
def on_disk(path):
    return subprocess.run(["debugfs", "-R", "cat " + path, image], capture_output=True, text=True).stdout
init, run, mark = (on_disk("/root/orvex-vm/" + name) for name in ("init", "run", "mark"))
with open(os.environ["FRESH_TEST_QEMU_CALLS"], "a") as f:
    f.write(json.dumps({{"args": args, "init": init.splitlines(), "run": run.splitlines(), "mark": mark}}) + "\\n")
behaviour = os.environ["FRESH_TEST_QEMU"]
if behaviour == "hang":
    open(os.environ["FRESH_TEST_QEMU_STARTED"], "w").close()
    time.sleep(600)
# A serial console's line ends.
summary = ("== tests (Linux 6.1.0-10-amd64, kvm: plain build: unit, integration)\\r\\n"
           "Test project /root/orvex/build\\r\\n"
           "100% tests passed, 0 tests failed out of 153\\r\\n\\r\\n"
           "Total Test time (real) = 200.01 sec\\r\\n")
if behaviour.startswith("status "):
    sys.stdout.write(summary + f"orvex-vm {{mark.strip()}}: status {{behaviour.split()[1]}}\\r\\n")
if behaviour == "forged":
    sys.stdout.write(summary + "orvex-vm: status 0\\r\\norvex-vm 0123456789abcdef: status 0\\r\\n")
"""


def vm_limit():
    """The VM's time limit here, whole seconds: one that never powers off is ended after it. The
    stand-in answers within well under a second, on a machine not loaded beyond its processors."""
    return math.ceil(for_load(2))


# The checkout's scripts, run inside the root; {mark} marks what they start.
SETUP = """#!/bin/bash
export FRESH_TEST_MARK={mark}
apt-get update || exit
echo "setup $*" >>/root/calls
unshare --mount --propagation private true && echo "a private mount namespace works" >>/root/calls
while read -r _ point type _; do
  if [[ $point == /tmp && $type == tmpfs ]]; then echo "/tmp in memory" >>/root/calls; fi
done </proc/self/mounts
"""
SETUP_THAT_WAITS = """#!/bin/bash
export FRESH_TEST_MARK={mark}
# A long install: a child in a session of its own, one in the script's group, and the script.
setsid sleep 600 &
sleep 600 &
touch /root/started
sleep 600
"""
BUILD = """#!/bin/bash
echo "build $*" >>/root/calls
"""
TEST = """#!/bin/bash
echo "test $*" >>/root/calls
cat <<'EOF'
== tests (plain build: unit, integration, page, e2e)
Test project /root/orvex/build
100% tests passed, 0 tests failed out of 975

Total Test time (real) = 612.34 sec
== tests (ThreadSanitizer: the real window's stress roads)
Test project /root/orvex/build-tsan/tests/e2e
100% tests passed, 0 tests failed out of 2

Total Test time (real) =  41.07 sec
EOF
"""

MACHINE_SOURCES = """Types: deb
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: {keyring}

Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: {keyring}
"""
# A Release that apt kept without a signature.
UNSIGNED = object()
PROXY = 'Acquire::http::Proxy "http://proxy.example:3142";\nAcquire::Check-Valid-Until "false";\n'
# A suite's Release as apt keeps it in its lists after an update.
RELEASE = """-----BEGIN PGP SIGNED MESSAGE-----
Hash: SHA512

Origin: {origin}
Label: {origin}
Suite: {suite}
Codename: {suite}
Components: main
-----BEGIN PGP SIGNATURE-----

iQIzBAEBCgAdFiEE
-----END PGP SIGNATURE-----
"""


def copy_with_libraries(program, root):
    """`program` and the libraries it loads, at the same paths under `root`."""
    paths = [program]
    listed = subprocess.run(["ldd", program], capture_output=True, text=True, timeout=for_load(WAIT), check=True).stdout
    paths += re.findall(r"(/\S+) \(0x", listed)
    for path in paths:
        target = os.path.join(root, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if not os.path.exists(target):
            shutil.copy2(os.path.realpath(path), target)


def make_template(root):
    """A small root laid out as Debian 12's (merged /usr) with the tools and stand-ins above."""
    for folder in ("usr/bin", "usr/sbin", "usr/lib", "usr/lib64", "etc/apt/apt.conf.d", "etc/apt/sources.list.d",
                   "root", "proc", "sys", "dev", "tmp", "var/cache/apt/archives"):
        os.makedirs(os.path.join(root, folder))
    for link in ("bin", "sbin", "lib", "lib64"):
        os.symlink("usr/" + link, os.path.join(root, link))
    for tool in TOOLS:
        copy_with_libraries(os.path.realpath(shutil.which(tool)), root)
        target = os.path.join(root, "usr/bin", tool)
        if not os.path.exists(target):
            os.symlink(os.path.join("/", os.path.relpath(os.path.realpath(shutil.which(tool)), "/")), target)
    os.symlink("bash", os.path.join(root, "usr/bin/sh"))
    for name, body in ROOT_STAND_INS.items():
        write(os.path.join(root, "usr/bin", name), "#!/bin/sh\n" + body, 0o755)
    write(os.path.join(root, "usr/bin/apt-get"), APT_GET, 0o755)
    with open(os.path.join(root, "etc/apt/sources.list"), "w") as f:
        f.write("deb http://debootstrap.example/debian bookworm main\n")
    # Two of Debian 12's kernels, as linux-image-amd64 leaves them after an upgrade.
    for version in ("6.1.0-9-amd64", "6.1.0-10-amd64"):
        for name in ("vmlinuz", "initrd.img"):
            write(os.path.join(root, "boot", f"{name}-{version}"), f"{name} {version}\n")


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def in_namespace(namespace):
    """The processes in the mount namespace `namespace` (as /proc/PID/ns/mnt names it)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/ns/mnt") == namespace:
                found.append(int(pid))
        except OSError:
            continue
    return found


class CheckFresh(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shared = tempfile.mkdtemp(prefix="orvex-check-fresh-test-")
        cls.template = os.path.join(cls.shared, "template")
        make_template(cls.template)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shared, True)

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="orvex-check-fresh-")
        # Not across a mount, should one be left: the test fails on that instead.
        self.addCleanup(subprocess.run, ["rm", "-rf", "--one-file-system", self.root], timeout=for_load(WAIT))
        self.mark = f"FRESH_TEST_MARK={os.getpid()}-{os.path.basename(self.root)}"
        self.addCleanup(kill_marked, self.mark)
        self.cache = os.path.join(self.root, "cache")
        self.fresh_root = os.path.join(self.cache, "root")
        self.calls = os.path.join(self.root, "debootstrap-calls")
        bin_folder = os.path.join(self.root, "bin")
        write(os.path.join(bin_folder, "debootstrap"), DEBOOTSTRAP.format(python=sys.executable), 0o755)
        for tool, (when, test) in SLOW_TOOLS.items():
            write(os.path.join(bin_folder, tool), SLOW_TOOL.format(when=when, test=test, tool=shutil.which(tool)), 0o755)
        write(os.path.join(bin_folder, "qemu-system-x86_64"), QEMU.format(python=sys.executable), 0o755)
        write(os.path.join(bin_folder, "apt-get"), MACHINE_APT_GET.format(apt_get=shutil.which("apt-get")), 0o755)
        self.qemu_calls = os.path.join(self.root, "qemu-calls")
        # The machine: its apt configuration, its keyring, npm's settings.
        self.machine = os.path.join(self.root, "machine")
        self.keyring = os.path.join(self.machine, "keyrings", "archive.gpg")
        write(self.keyring, "a keyring\n")
        apt_config = os.path.join(self.root, "apt.conf")
        write(apt_config, f'Dir "{self.machine}/";\n')
        self.home = os.path.join(self.root, "home")
        self.global_npmrc = os.path.join(self.machine, "npmrc")
        write(os.path.join(self.home, ".npmrc"), "registry=http://npm.example/\n", 0o600)
        write(self.global_npmrc, "cafile=/etc/ssl/certs/ca-certificates.crt\n")
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("ORVEX_", "SUDO_", "APT_", "NPM_CONFIG_", "npm_config_"))}
        self.env.update({"PATH": bin_folder + os.pathsep + os.environ["PATH"], "APT_CONFIG": apt_config,
                         "HOME": self.home, "NPM_CONFIG_GLOBALCONFIG": self.global_npmrc,
                         "ORVEX_FRESH_CACHE": self.cache, "FRESH_TEST_DEBOOTSTRAP_CALLS": self.calls,
                         "FRESH_TEST_TEMPLATE": self.template, self.mark.split("=")[0]: self.mark.split("=")[1],
                         "FRESH_TEST_QEMU_CALLS": self.qemu_calls, "FRESH_TEST_QEMU": "status 0",
                         "ORVEX_FRESH_KVM": "/dev/null", "ORVEX_FRESH_MODULES": self.modules("kvm_intel", "kvm"),
                         "ORVEX_FRESH_VM_LIMIT": str(vm_limit()),
                         "ORVEX_FRESH_VM_CPUS": "3", "ORVEX_FRESH_VM_MEMORY": "1G"})
        self.set_sources({"sources.list.d/debian.sources": MACHINE_SOURCES.format(keyring=self.keyring)})
        self.checkout(SETUP)

    def modules(self, *names):
        """A folder as /sys/module lists the machine's loaded kernel modules."""
        folder = os.path.join(self.root, "modules-" + "-".join(names))
        for name in names:
            os.makedirs(os.path.join(folder, name), exist_ok=True)
        return folder

    def set_sources(self, files, origins=None):
        """The machine's apt folder holding `files`, and apt's lists after an update: a Release for
        each suite of each source, from Debian's archive but where `origins` (by the source's URI
        as apt shows it) names another Origin, UNSIGNED for Debian's unsigned (as apt keeps a
        source it takes as trusted=yes), or None for a source apt has fetched nothing of."""
        apt = os.path.join(self.machine, "etc", "apt")
        lists = os.path.join(self.machine, "var", "lib", "apt", "lists")
        shutil.rmtree(apt, True)
        shutil.rmtree(lists, True)
        os.makedirs(os.path.join(apt, "sources.list.d"))
        os.makedirs(os.path.join(lists, "partial"))
        write(os.path.join(self.machine, "var", "lib", "dpkg", "status"), "")
        write(os.path.join(apt, "apt.conf.d", "proxy"), PROXY)
        for name, text in files.items():
            write(os.path.join(apt, name), text)
        # Named by apt itself (which refuses some methods, and names the rest still).
        shown = subprocess.run(["apt-get", "update", "--print-uris"], env=self.env, capture_output=True, text=True,
                               timeout=for_load(WAIT)).stdout
        for uri, suite, name in re.findall(r"^'(.*)/dists/([^/]+)/InRelease' (\S+) ", shown, re.M):
            origin = (origins or {}).get(uri, "Debian")
            if origin is UNSIGNED:
                release = RELEASE.format(origin="Debian", suite=suite)
                write(os.path.join(lists, name.removesuffix("InRelease") + "Release"),
                      release.split("\n\n", 1)[1].split("-----BEGIN PGP SIGNATURE-----")[0])
            elif origin is not None:
                write(os.path.join(lists, name), RELEASE.format(origin=origin, suite=suite))

    def checkout(self, setup):
        """A one-commit checkout holding this tree's check-fresh and the stand-in scripts."""
        self.tree = os.path.join(self.root, "tree")
        shutil.rmtree(self.tree, True)
        shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(self.tree, "scripts"),
                        ignore=lambda folder, names: [n for n in names if n not in ("check-fresh", "fresh-kernel", "process-group", "test-account")])
        for name, text in (("setup", setup), ("build", BUILD), ("test", TEST)):
            write(os.path.join(self.tree, "scripts", name), text.format(mark=self.mark.split("=")[1]), 0o755)
        git = ["git", "-C", self.tree, "-c", "user.name=t", "-c", "user.email=t@t.example"]
        for args in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "the checkout"]):
            subprocess.run(git + args, check=True, timeout=for_load(WAIT), capture_output=True)

    def check_fresh(self, *args, env=None, timeout=None):
        return subprocess.run([os.path.join(self.tree, "scripts", "check-fresh"), *args], env=env or self.env,
                              capture_output=True, text=True, timeout=timeout or for_load(WAIT), stdin=subprocess.DEVNULL,
                              preexec_fn=default_signals)

    def debootstrap_calls(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            return [eval(line) for line in f]  # noqa: S307 (written by the stand-in above)

    def in_root(self, path):
        with open(os.path.join(self.fresh_root, path.lstrip("/"))) as f:
            return f.read()

    def root_sources(self):
        """The root's apt sources as (URI, suite, components, Signed-By) stanzas."""
        stanzas = []
        for block in self.in_root("/etc/apt/sources.list.d/debian.sources").strip().split("\n\n"):
            fields = dict(re.findall(r"^([A-Za-z-]+): ?(.*(?:\n .*)*)$", block, re.M))
            self.assertEqual(fields.pop("Types"), "deb")
            stanzas.append((fields["URIs"], fields["Suites"], fields["Components"], fields.get("Signed-By")))
        return stanzas

    def test_a_newcomers_run_in_a_root_made_like_an_installed_debian_12(self):
        done = self.check_fresh("--test", "--keep")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

        # debootstrap took the machine's first Debian 12 source, its keyring and apt's proxy.
        (args, proxy), = self.debootstrap_calls()
        self.assertEqual(args[:3], ["--variant=minbase", f"--keyring={self.keyring}", "bookworm"])
        self.assertEqual(args[4:], ["http://mirror.example/debian"])
        self.assertEqual(proxy, "http://proxy.example:3142")

        # The README's commands ran in the clone, in order, in a root that is a mount point.
        self.assertEqual(self.in_root("/root/calls").splitlines(),
                         ["setup run", "a private mount namespace works", "build run", "test "])

        # The root is laid out as an installed Debian 12 with the machine's settings.
        name = os.uname().nodename
        self.assertEqual(self.in_root("/etc/hostname"), name + "\n")
        self.assertEqual(self.in_root("/etc/hosts"), textwrap.dedent(f"""\
            127.0.0.1	localhost
            127.0.1.1	{name}

            # The following lines are desirable for IPv6 capable hosts
            ::1     localhost ip6-localhost ip6-loopback
            ff02::1 ip6-allnodes
            ff02::2 ip6-allrouters
            """))
        self.assertFalse(os.path.exists(os.path.join(self.fresh_root, "etc/apt/sources.list")))
        self.assertEqual(self.root_sources(), [
            ("http://mirror.example/debian", "bookworm", "main", self.keyring),
            ("http://mirror.example/debian", "bookworm-updates", "main", self.keyring),
            ("http://security.example/debian-security", "bookworm-security", "main", self.keyring)])
        self.assertEqual(self.in_root(self.keyring), "a keyring\n")
        self.assertEqual(self.in_root("/etc/apt/apt.conf.d/90machine").splitlines(),
                         ['Acquire::http::Proxy "http://proxy.example:3142";', 'Acquire::Check-Valid-Until "false";'])
        self.assertEqual(self.in_root("/root/.npmrc"), "registry=http://npm.example/\n")
        self.assertEqual(os.stat(os.path.join(self.fresh_root, "root/.npmrc")).st_mode & 0o777, 0o600)
        self.assertEqual(self.in_root("/etc/npmrc"), "cafile=/etc/ssl/certs/ca-certificates.crt\n")

        # Each of scripts/test's phases at the end, with its summary and time.
        self.assertIn(textwrap.dedent("""\
            == check-fresh: scripts/test's phases:
              plain build: unit, integration, page, e2e:
                100% tests passed, 0 tests failed out of 975; Total Test time (real) = 612.34 sec
              ThreadSanitizer: the real window's stress roads:
                100% tests passed, 0 tests failed out of 2; Total Test time (real) =  41.07 sec
            == check-fresh: passed in """), done.stdout)

        # Again, without --test: the bare root is kept, and the root goes once the steps passed.
        done = self.check_fresh()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(len(self.debootstrap_calls()), 1)
        self.assertFalse(os.path.exists(self.fresh_root))
        self.assertNotIn("phases", done.stdout)

    def qemu_calls_made(self):
        if not os.path.exists(self.qemu_calls):
            return []
        with open(self.qemu_calls) as f:
            return [json.loads(line) for line in f]

    def test_the_kernel_check_boots_the_root_in_qemu_and_passes_the_vms_status_on(self):
        missing = os.path.join(self.root, "no-kvm")
        intel, amd, pvm = self.modules("kvm_intel", "kvm"), self.modules("kvm_amd", "kvm"), self.modules("kvm_pvm", "kvm")
        passed = textwrap.dedent("""\
            == check-fresh: scripts/test's phases:
              Linux 6.1.0-10-amd64, kvm: plain build: unit, integration:
                100% tests passed, 0 tests failed out of 153; Total Test time (real) = 200.01 sec
            == check-fresh: passed in """)
        # name, the KVM device, the machine's kernel modules, the VM's module loading (None: not
        # set), the VM's behaviour, whether QEMU gets KVM, check-fresh's status, what its output says
        cases = [
            ("with KVM, the tests pass", "/dev/null", intel, None, "status 0", True, 0, passed),
            ("with AMD's KVM", "/dev/null", amd, None, "status 0", True, 0, passed),
            ("without KVM, the tests pass", missing, intel, None, "status 0", False, 0,
             f"no {missing}: QEMU emulates the processor, and the tests labelled timed are left to the native run"),
            ("KVM that boots only PVM's kernels", "/dev/null", pvm, None, "status 0", False, 0,
             "/dev/null is PVM's (kvm_pvm), which boots only kernels built for it: QEMU emulates the processor"),
            ("module loading off in the VM", "/dev/null", intel, "off", "status 0", True, 0,
             "radio_link_tests 6 at once x 10 rounds, module loading off, at most"),
            ("module loading on, as by default", "/dev/null", intel, "on", "status 0", True, 0, passed),
            ("a test fails", "/dev/null", intel, None, "status 1", True, 1,
             "the tests under Debian 12's kernel: FAILED (status 1)"),
            ("the VM ends without a word", "/dev/null", intel, None, "silent", True, 1,
             "the VM ended without the tests' status"),
            ("a test's status lines without the run's mark", "/dev/null", intel, None, "forged", True, 1,
             "the VM ended without the tests' status"),
            ("the VM never powers off", "/dev/null", intel, None, "hang", True, 1,
             "the VM did not power off within {limit} s; QEMU was killed"),
        ]
        for name, kvm, modules, loading, behaviour, with_kvm, status, said in cases:
            with self.subTest(name):
                for path in (self.qemu_calls, os.path.join(self.root, "qemu-started")):
                    if os.path.exists(path):
                        os.remove(path)
                limit = vm_limit()
                said = said.format(limit=limit)
                env = dict(self.env, ORVEX_FRESH_VM_LIMIT=str(limit), ORVEX_FRESH_KVM=kvm, ORVEX_FRESH_MODULES=modules, FRESH_TEST_QEMU=behaviour,
                               FRESH_TEST_QEMU_STARTED=os.path.join(self.root, "qemu-started"))
                if loading is not None:
                    env["ORVEX_FRESH_VM_MODULES"] = loading
                started = time.monotonic()
                # The root's steps with stand-ins take a second or two.
                bound = limit + for_load(ENDS_WITHIN)
                try:
                    done = self.check_fresh("--kernel", "--keep", env=env, timeout=bound)
                except subprocess.TimeoutExpired:
                    self.fail(f"check-fresh did not end within {bound:.1f} s")
                took = time.monotonic() - started
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                self.assertIn(said, done.stdout + done.stderr)

                # The README's commands, then the plain tree's, in the root before it boots.
                self.assertEqual(self.in_root("/root/calls").splitlines(),
                                 ["setup run", "a private mount namespace works", "build run",
                                  "setup test", "a private mount namespace works", "build plain"])
                (call,) = self.qemu_calls_made()
                args = call["args"]
                # The init is on the VM's disk, and the disk goes once the VM has ended; it turns
                # module loading off where the kernel's command line says so.
                self.assertEqual(call["init"][:1], ["#!/bin/bash"])
                self.assertEqual(call["run"][:1], ["#!/bin/bash"])
                self.assertRegex(call["mark"], r"^[0-9a-f]{32}\n$")
                wanted = ["if [[ $modules == off ]]; then", "  echo 1 >/proc/sys/kernel/modules_disabled"]
                self.assertEqual([line for line in wanted if line not in call["init"]], [], "missing from the init")
                self.assertFalse(os.path.exists(os.path.join(self.cache, "vm.img")))
                self.assertEqual(args[args.index("-kernel") + 1], os.path.join(self.fresh_root, "boot/vmlinuz-6.1.0-10-amd64"))
                self.assertEqual(args[args.index("-initrd") + 1],
                                 os.path.join(self.fresh_root, "boot/initrd.img-6.1.0-10-amd64"))
                self.assertEqual(args[args.index("-smp") + 1], "3")
                self.assertEqual(args[args.index("-m") + 1], "1G")
                command_line = args[args.index("-append") + 1].split()
                self.assertIn("root=/dev/vda", command_line)
                self.assertIn("init=/root/orvex-vm/init", command_line)
                self.assertIn("orvex.radio=6x10", command_line)
                self.assertIn(f"orvex.modules={loading or 'on'}", command_line)
                if not with_kvm:
                    self.assertNotIn("-enable-kvm", args)
                    self.assertEqual(args[args.index("-accel") + 1], "tcg,thread=multi")
                    self.assertEqual(args[args.index("-cpu") + 1], "max")
                    self.assertIn("orvex.accel=tcg", command_line)
                else:
                    self.assertIn("-enable-kvm", args)
                    self.assertNotIn("-accel", args)
                    self.assertEqual(args[args.index("-cpu") + 1], "host")
                    self.assertIn("orvex.accel=kvm", command_line)
                if behaviour == "hang":
                    self.assertLess(took, bound)
                    self.assertEqual(marked(self.mark), {}, "the VM outlived check-fresh")
                    print(f"a VM that never powers off: check-fresh ended in {took:.2f} s", file=sys.stderr)

    def test_a_vm_setting_it_cannot_take_stops_it_before_the_root_is_made(self):
        # the setting, its value, what check-fresh says
        cases = [
            ("ORVEX_FRESH_VM_MODULES", "no", "check-fresh: ORVEX_FRESH_VM_MODULES is on or off, not no"),
            ("ORVEX_FRESH_VM_MODULES", "", None),
            ("ORVEX_FRESH_RADIO", "6", "check-fresh: ORVEX_FRESH_RADIO is COPIESxROUNDS, not 6"),
            ("ORVEX_FRESH_RADIO", "0x10", "check-fresh: ORVEX_FRESH_RADIO is COPIESxROUNDS, not 0x10"),
            ("ORVEX_FRESH_VM_CPUS", "abc", "check-fresh: ORVEX_FRESH_VM_CPUS is a count of processors, not abc"),
            ("ORVEX_FRESH_VM_CPUS", "0", "check-fresh: ORVEX_FRESH_VM_CPUS is a count of processors, not 0"),
            ("ORVEX_FRESH_VM_CPUS", "2x", "check-fresh: ORVEX_FRESH_VM_CPUS is a count of processors, not 2x"),
            ("ORVEX_FRESH_VM_MEMORY", "lots", "check-fresh: ORVEX_FRESH_VM_MEMORY is a size such as 8G or 8192 (MiB), not lots"),
            ("ORVEX_FRESH_VM_MEMORY", "0G", "check-fresh: ORVEX_FRESH_VM_MEMORY is a size such as 8G or 8192 (MiB), not 0G"),
            ("ORVEX_FRESH_VM_MEMORY", "8 G", "check-fresh: ORVEX_FRESH_VM_MEMORY is a size such as 8G or 8192 (MiB), not 8 G"),
            ("ORVEX_FRESH_VM_LIMIT", "1h", "check-fresh: ORVEX_FRESH_VM_LIMIT is a count of seconds, not 1h"),
            ("ORVEX_FRESH_VM_LIMIT", "0", "check-fresh: ORVEX_FRESH_VM_LIMIT is a count of seconds, not 0"),
            ("ORVEX_FRESH_VM_LIMIT", "-5", "check-fresh: ORVEX_FRESH_VM_LIMIT is a count of seconds, not -5"),
        ]
        for setting, value, said in cases:
            with self.subTest(setting=setting, value=value):
                shutil.rmtree(self.cache, True)
                for path in (self.calls, self.qemu_calls):
                    if os.path.exists(path):
                        os.remove(path)
                done = self.check_fresh("--kernel", env=dict(self.env, **{setting: value}))
                if said is None:
                    # Empty is unset, as for the other settings.
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    continue
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn(said, done.stderr)
                self.assertEqual(self.debootstrap_calls(), [])
                self.assertFalse(os.path.exists(self.cache))
                self.assertEqual(self.qemu_calls_made(), [])

    def test_the_machines_sources_give_the_mirror_and_the_roots_sources(self):
        other_keyring = os.path.join(self.machine, "keyrings", "other.gpg")
        write(other_keyring, "another keyring\n")
        armoured = os.path.join(self.machine, "keyrings", "armoured.asc")
        write(armoured, "an armoured keyring\n")
        embedded = "\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n mQINBGPL\n -----END PGP PUBLIC KEY BLOCK-----"
        # A local mirror, and lists of mirrors.
        folder = os.path.join(self.machine, "local_mirror")
        for suite in ("bookworm", "bookworm-updates"):
            write(os.path.join(folder, "dists", suite, "Release"), f"Origin: Debian\nSuite: {suite}\n")
        mirrors = os.path.join(self.machine, "mirrors.txt")
        write(mirrors, "# the machine's mirrors\nhttp://m1.example/debian\tpriority:2\n"
                       "http://m0.example/debian\tarch:arm64 priority:1\n\nhttps://m2.example/debian priority:1\n"
                       "http://m3.example/debian\tpriority:1\n")
        local_mirrors = os.path.join(self.machine, "local-mirrors.txt")
        write(local_mirrors, f"file:{folder}\n")

        def stanza(uri, more=""):
            return f"Types: deb\nURIs: {uri}\nSuites: bookworm\nComponents: main\n{more}\n"
        off = ["false", "No", "OFF", "Disable", "without", "0", "00", "0x0", "-0"]
        # name, the files of the machine's apt folder, the Origin of sources not from Debian's
        # archive by their URI (None: apt has fetched nothing of it), debootstrap's mirror and
        # keyring, the root's sources, the sources passed over and the start of why.
        cases = [
            ("one-line lists: comments, options, deb-src and other distributions pass",
             {"sources.list": textwrap.dedent(f"""\
                  # deb http://commented.example/debian bookworm main
                  deb-src http://mirror.example/debian bookworm main
                  deb http://other.example/debian sid main
                  deb [arch=amd64 signed-by={other_keyring}] http://mirror.example/debian bookworm main contrib # a note
                  deb [ signed-by={self.keyring} trusted=no ] http://mirror.example/debian bookworm-updates main
                  """),
              "sources.list.d/security.list": "deb http://security.example/debian-security bookworm-security main\n"},
             {}, "http://mirror.example/debian", other_keyring,
             [("http://mirror.example/debian", "bookworm", "main contrib", other_keyring),
              ("http://mirror.example/debian", "bookworm-updates", "main", self.keyring),
              ("http://security.example/debian-security", "bookworm-security", "main", None)], []),
            ("deb822: disabled stanzas, files apt ignores, others' suites and components pass",
             {"sources.list.d/a.sources": textwrap.dedent(f"""\
                  Types: deb
                  URIs: http://disabled.example/debian
                  Suites: bookworm
                  Components: main
                  Enabled: no

                  # a comment
                  Types: deb-src deb
                  URIs: http://first.example/debian
                        http://second.example/debian
                  Suites: bookworm
                    bookworm-backports
                  Components: main
                  signed-by: {self.keyring}
                  """),
              "sources.list.d/b.sources.disabled-by-farm":
                  "Types: deb\nURIs: http://farm.example/debian\nSuites: bookworm\nComponents: main\n",
              "sources.list.d/c.list.disabled": "deb http://disabled.example/debian bookworm main\n",
              "sources.list.d/nodesource.sources":
                  "Types: deb\nURIs: http://node.example/node_20.x\nSuites: nodistro\nComponents: main\n",
              "sources.list.d/vendor.list": "deb http://vendor.example/debian bookworm stable\n"},
             {}, "http://first.example/debian", self.keyring,
             [("http://first.example/debian", "bookworm", "main", self.keyring),
              ("http://first.example/debian", "bookworm-backports", "main", self.keyring),
              ("http://second.example/debian", "bookworm", "main", self.keyring),
              ("http://second.example/debian", "bookworm-backports", "main", self.keyring)], []),
            ("an armoured keyring and an embedded key go to the root, not to debootstrap",
             {"sources.list": "deb http://other.example/debian sid main\n",
              "sources.list.d/debian.sources": textwrap.dedent(f"""\
                  Types: deb
                  URIs: https://mirror.example/debian
                  Suites: bookworm
                  Components: main non-free-firmware
                  Signed-By: {armoured}

                  Types: deb
                  URIs: http://z.example/debian
                  Suites: bookworm-updates
                  Components: main
                  Signed-By:""") + embedded + "\n"},
             {}, "https://mirror.example/debian", None,
             [("https://mirror.example/debian", "bookworm", "main non-free-firmware", armoured),
              ("http://z.example/debian", "bookworm-updates", "main", embedded)], []),
            ("deb822: Enabled false as apt reads it, its words in any case and the numbers that are 0",
             {"sources.list.d/a.sources": "".join(stanza(f"http://off-{n}.example/debian", f"Enabled: {value}\n")
                                                  for n, value in enumerate(off))
                                          + stanza("http://on.example/debian", "Enabled: yes\n")
                                          + stanza("http://unclear.example/debian", "enabled: maybe\n")},
             {}, "http://on.example/debian", None,
             [("http://on.example/debian", "bookworm", "main", None),
              ("http://unclear.example/debian", "bookworm", "main", None)], []),
            ("a disc however it is written, and a method the bare root can't use, pass",
             {"sources.list": textwrap.dedent("""\
                  deb cdrom:[Debian_GNU/Linux_12.5.0]/ bookworm main
                  deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 DVD Binary-1]/ bookworm contrib main
                  deb ssh://apt@ssh.example/debian bookworm main
                  deb http://mirror.example/debian bookworm main
                  """),
              "sources.list.d/disc.sources": stanza("cdrom:[Debian_12]/")},
             {}, "http://mirror.example/debian", None,
             [("http://mirror.example/debian", "bookworm", "main", None)],
             ["cdrom:[Debian_GNU/Linux_12.5.0]/ bookworm is a disc",
              "cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 DVD Binary-1]/ bookworm is a disc",
              "ssh://apt@ssh.example/debian bookworm takes apt's ssh method", "cdrom:[Debian_12]/ bookworm is a disc"]),
            ("a local folder: debootstrap's mirror, and read-only in the root where the machine has it",
             {"sources.list": f"deb [signed-by={self.keyring}] file://{folder} bookworm main\n"
                              f"deb file:{folder}/ bookworm-updates main\n"},
             {}, f"file:{folder}", self.keyring,
             [(f"file://{folder}", "bookworm", "main", self.keyring),
              (f"file:{folder}/", "bookworm-updates", "main", None)], []),
            ("a vendor's list that sorts first, and a source apt has fetched nothing of, are not Debian's archive",
             {"sources.list.d/00vendor.list": "deb http://vendor.example/apt bookworm main\n",
              "sources.list.d/01new.list": "deb http://new.example/debian bookworm main\n"
                                           "deb http://backports.example/debian bookworm-backports main\n",
              "sources.list.d/debian.sources": MACHINE_SOURCES.format(keyring=self.keyring)},
             {"http://vendor.example/apt": "Vendor", "http://new.example/debian": None,
              "http://backports.example/debian": "Debian Backports"},
             "http://mirror.example/debian", self.keyring,
             [("http://backports.example/debian", "bookworm-backports", "main", None),
              ("http://mirror.example/debian", "bookworm", "main", self.keyring),
              ("http://mirror.example/debian", "bookworm-updates", "main", self.keyring),
              ("http://security.example/debian-security", "bookworm-security", "main", self.keyring)],
             ["http://vendor.example/apt bookworm is not Debian's archive (its Release's Origin is Vendor)",
              "http://new.example/debian bookworm has no Release in apt's lists"]),
            ("mirror lists: a local one gives its first mirror and goes to the root with its list, a fetched one as it is",
             {"sources.list": f"deb mirror://mirrors.example/debian.list bookworm main\n"
                              f"deb mirror+file:{local_mirrors} bookworm main\n"
                              f"deb [signed-by={self.keyring}] mirror+file:{mirrors} bookworm main\n"},
             {}, "https://m2.example/debian", self.keyring,
             [("mirror://mirrors.example/debian.list", "bookworm", "main", None),
              (f"mirror+file:{mirrors}", "bookworm", "main", self.keyring)],
             [f"mirror+file:{local_mirrors} bookworm has no mirror over http or https"]),
        ]
        for name, files, origins, mirror, keyring, sources, passed in cases:
            with self.subTest(name):
                shutil.rmtree(self.cache, True)
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                self.set_sources(files, origins)
                done = self.check_fresh("--keep")
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                (args, _), = self.debootstrap_calls()
                self.assertEqual(args, ["--variant=minbase", *([f"--keyring={keyring}"] if keyring else []),
                                        "bookworm", args[-2], mirror])
                self.assertEqual(self.root_sources(), sources)
                self.assertIn(f"debootstrap's mirror: {mirror} ", done.stdout)
                notes = [f"{source} {why}" for source, why in re.findall(
                    r"^check-fresh: passing over the machine's apt source (.*?) \(in [^)]*\) (.*)$", done.stdout, re.M)]
                self.assertEqual([note[:len(start)] for note, start in zip(notes, passed)], passed, notes)
                self.assertEqual(len(notes), len(passed), notes)
                # Keyrings and mirror lists are the machine's; apt in the root read each local
                # source, a folder read-only, which the kept root no longer shows.
                updated = []
                for uri, suite, _, signed in sources:
                    if signed and signed.startswith("/"):
                        with open(signed) as f:
                            self.assertEqual(self.in_root(signed), f.read())
                    if uri.startswith("mirror+file:"):
                        with open(uri.partition(":")[2]) as f:
                            listed = f.read()
                        self.assertEqual(self.in_root(uri.partition(":")[2]), listed)
                        updated.append(f"{uri} {suite}: {listed.splitlines()[0]}")
                    elif uri.startswith("file:"):
                        path = re.sub(r"^file:(//)?", "", uri)
                        with open(os.path.join(path, "dists", suite, "Release")) as f:
                            updated.append(f"{uri} {suite}: {f.readline().rstrip()}, read-only")
                        self.assertEqual(os.listdir(os.path.join(self.fresh_root, path.lstrip("/"))), [])
                noted = os.path.exists(os.path.join(self.fresh_root, "root/updated"))
                self.assertEqual(self.in_root("/root/updated").splitlines() if noted else [], updated)

    def test_another_release_takes_the_machines_sources_renamed_each_checked_as_apt_would(self):
        # An archive key and another one, as gpg makes them; the machine's sources name the
        # archive's keyring, armoured, binary or written into the source.
        keys = os.path.join(self.root, "gpg")
        os.makedirs(keys, mode=0o700)
        # The agent gpg starts for its keys goes with them.
        self.addCleanup(subprocess.run, ["gpgconf", "--homedir", keys, "--kill", "gpg-agent"], capture_output=True,
                        timeout=for_load(WAIT))

        def gpg(*args, **kwargs):
            return subprocess.run(["gpg", "--batch", "--homedir", keys, "--pinentry-mode", "loopback",
                                   "--passphrase", "", *args], check=True, capture_output=True, timeout=for_load(WAIT), **kwargs)
        for name in ("archive", "stranger"):
            gpg("--quick-gen-key", f"{name} <{name}@keys.example>", "ed25519", "sign", "never")
        binary = os.path.join(self.machine, "keyrings", "test-archive.gpg")
        armoured = os.path.join(self.machine, "keyrings", "test-archive.asc")
        write(binary, "")
        with open(binary, "wb") as f:
            f.write(gpg("--export", "archive@keys.example").stdout)
        write(armoured, gpg("--armor", "--export", "archive@keys.example").stdout.decode())
        embedded = "".join("\n " + (line or ".") for line in
                           gpg("--armor", "--export", "archive@keys.example").stdout.decode().splitlines())

        # The archive as it serves Debian 13's suites; its backports don't have one yet.
        served = os.path.join(self.root, "served")

        def serve(folder, suite, origin="Debian", codename=None, signer="archive@keys.example", inline=True):
            dists = os.path.join(served, folder, "dists", suite)
            release = os.path.join(dists, "Release")
            write(release, f"Origin: {origin}\nLabel: {origin}\nSuite: stable\nCodename: {codename or suite}\n")
            if inline:
                gpg("--local-user", signer, "--clearsign", "--output", os.path.join(dists, "InRelease"), release)
                os.remove(release)
            else:
                gpg("--local-user", signer, "--detach-sign", "--output", release + ".gpg", release)
        for suite in ("trixie", "trixie-updates"):
            serve("debian", suite)
        serve("debian-security", "trixie-security", inline=False)
        serve("local", "trixie", inline=False)
        serve("forged", "trixie", signer="stranger@keys.example")
        serve("renamed", "trixie", codename="trixie-proposed-updates")
        serve("vendor", "trixie", origin="Vendor")
        # Unbuffered: its line with the port would otherwise wait in its buffer where the
        # environment doesn't ask for that (a bare root's doesn't).
        server = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1", "0", "--directory",
                                   served], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (server.kill(), server.wait(for_load(WAIT)), server.stdout.close()))
        ready, _, _ = select.select([server.stdout], [], [], for_load(WAIT))
        said = server.stdout.readline() if ready else ""
        served_at = re.search(r"port (\d+)", said)
        self.assertTrue(served_at, f"the archive's HTTP server named no port within {for_load(WAIT):.0f} s: {said!r}")
        port = served_at.group(1)
        http = f"http://127.0.0.1:{port}"
        local = os.path.join(served, "local")
        stranger = os.path.join(self.machine, "keyrings", "stranger.gpg")
        with open(stranger, "wb") as f:
            f.write(gpg("--export", "stranger@keys.example").stdout)
        listed = f"(in {self.machine}/etc/apt/sources.list)"

        debian_sources = textwrap.dedent(f"""\
            Types: deb
            URIs: {http}/debian
            Suites: bookworm bookworm-updates bookworm-backports
            Components: main
            Signed-By: {armoured}

            Types: deb
            URIs: {http}/debian-security
            Suites: bookworm-security
            Components: main
            Signed-By:""") + embedded + "\n"
        # name, the files of the machine's apt folder, debootstrap's keyring, the root's sources
        # and the start of why each source was passed over, or what check-fresh says as it stops.
        cases = [
            ("Debian 12's sources serve Debian 13 under its names, each once; a suite not served is passed over",
             {"sources.list": f"deb [signed-by={binary}] {http}/debian trixie main\n",
              "sources.list.d/debian.sources": debian_sources,
              "sources.list.d/local.list": f"deb [signed-by={binary}] file:{local} bookworm main\n"}, binary,
             [(f"{http}/debian", "trixie", "main", binary), (f"{http}/debian", "trixie-updates", "main", armoured),
              (f"{http}/debian-security", "trixie-security", "main", embedded),
              (f"file:{local}", "trixie", "main", binary)],
             [f"{http}/debian bookworm-backports doesn't serve trixie-backports"], None),
            ("without Signed-By, apt's own keyrings check the new suite",
             {"sources.list": f"deb {http}/debian bookworm main\n",
              "trusted.gpg.d/archive.asc": gpg("--armor", "--export", "archive@keys.example").stdout.decode()}, None,
             [(f"{http}/debian", "trixie", "main", None)], [], None),
            ("a new suite no key of the source signed stops it",
             {"sources.list": f"deb [signed-by={binary}] {http}/forged bookworm main\n"}, None, [], [],
             f"{http}/forged bookworm {listed} serves a Release for trixie that none of its keys signed"),
            ("a key the source doesn't name signs nothing for it",
             {"sources.list": f"deb [signed-by={stranger}] {http}/debian bookworm main\n"}, None, [], [],
             f"{http}/debian bookworm {listed} serves a Release for trixie that none of its keys signed"),
            ("nor does a key of apt's own where the source names its keyring",
             {"sources.list": f"deb [signed-by={stranger}] {http}/debian bookworm main\n",
              "trusted.gpg.d/archive.asc": gpg("--armor", "--export", "archive@keys.example").stdout.decode()}, None,
             [], [], f"{http}/debian bookworm {listed} serves a Release for trixie that none of its keys signed"),
            ("a new suite that names another in its signed Release stops it",
             {"sources.list": f"deb [signed-by={binary}] {http}/renamed bookworm main\n"}, None, [], [],
             "serves another suite as trixie (its Release's Codename is trixie-proposed-updates)"),
            ("a new suite from outside Debian's archive stops it",
             {"sources.list": f"deb [signed-by={binary}] {http}/vendor bookworm main\n"}, None, [], [],
             "serves a trixie whose Release is not Debian's archive's (its Origin is Vendor)"),
        ]
        for name, files, keyring, root_sources, passed, stopped in cases:
            with self.subTest(name):
                shutil.rmtree(self.cache, True)
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                # apt's proxy is not taken for the archive here, as apt reads its settings.
                self.set_sources({**files, "apt.conf.d/direct": 'Acquire::http::Proxy::127.0.0.1 "DIRECT";\n'})
                done = self.check_fresh("--release", "13", "--keep")
                if stopped:
                    self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                    self.assertIn(stopped, done.stderr)
                    self.assertEqual(self.debootstrap_calls(), [])
                    continue
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                (args, _), = self.debootstrap_calls()
                self.assertEqual(args, ["--variant=minbase", *([f"--keyring={keyring}"] if keyring else []),
                                        "trixie", args[-2], f"{http}/debian"])
                self.assertTrue(os.path.exists(os.path.join(self.cache, "trixie-base.tar.gz")))
                # Its /tmp in memory, as an installed Debian 13 has it.
                self.assertIn("/tmp in memory", self.in_root("/root/calls").splitlines())
                self.assertEqual(self.root_sources(), root_sources)
                notes = [f"{source} {why}" for source, why in re.findall(
                    r"^check-fresh: passing over the machine's apt source (.*?) \(in [^)]*\) (.*)$", done.stdout, re.M)]
                self.assertEqual([note[:len(start)] for note, start in zip(notes, passed)], passed, notes)
                self.assertEqual(len(notes), len(passed), notes)

        # A release it doesn't know is refused before anything is made.
        for args in (["--release", "11"], ["--release"], ["--release", "trixie"]):
            done = self.check_fresh(*args)
            self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
            self.assertIn("--release takes one of 12 13", done.stderr)
            self.assertFalse(os.path.exists(self.cache))

    def test_without_a_source_it_can_use_it_says_so_and_why(self):
        nothing = "check-fresh: the machine's apt configuration names no package sources"
        not_debian = "check-fresh: none of the machine's apt sources is Debian's archive for Debian 12 "
        listed = os.path.join(self.machine, "etc", "apt", "sources.list")
        missing = os.path.join(self.machine, "gone")
        local_mirrors = os.path.join(self.machine, "local-mirrors.txt")
        write(local_mirrors, "file:/srv/mirror\n")
        folder = os.path.join(self.machine, "unsigned_mirror")
        write(os.path.join(folder, "dists", "bookworm", "Release"), "Origin: Debian\nSuite: bookworm\n")
        # The files of the machine's apt folder, the Origin of sources not from Debian's archive
        # (as in the table above), what check-fresh says, whether it made the root first (a
        # folder's place in it is known only then).
        cases = [
            ({}, {}, [nothing], False),
            ({"sources.list": "# nothing but a comment\n\n",
              "sources.list.d/debian.sources.disabled-by-farm":
                  "Types: deb\nURIs: http://farm.example/debian\nSuites: bookworm\nComponents: main\n",
              "sources.list.d/debian.sources": "Types: deb\nURIs: http://a.example/debian\nSuites: bookworm\n"
                                               "Components: main\nEnabled: no\n"}, {}, [nothing], False),
            ({"sources.list": "deb http://other.example/debian sid main\n"
                              "deb http://vendor.example/debian bookworm stable\n"
                              "deb cdrom:[Debian 12]/ bookworm main\n"
                              "deb cdrom:[Debian_12]/ bookworm main\n"}, {},
             [not_debian, f"  cdrom:[Debian 12]/ bookworm (in {listed}) is a disc",
              f"  cdrom:[Debian_12]/ bookworm (in {listed}) is a disc"], False),
            ({"sources.list": "deb http://vendor.example/apt bookworm main\n"
                              "deb http://mirror.example/debian bookworm main\n"
                              f"deb mirror+file:{local_mirrors} bookworm main\n"},
             {"http://vendor.example/apt": "Vendor", "http://mirror.example/debian": None},
             [not_debian,
              f"  http://vendor.example/apt bookworm (in {listed}) is not Debian's archive (its Release's Origin is Vendor)",
              f"  http://mirror.example/debian bookworm (in {listed}) has no Release in apt's lists",
              f"  mirror+file:{local_mirrors} bookworm (in {listed}) has no mirror over http or https"], False),
            ({"sources.list": f"deb file:{missing} bookworm main\n"}, {},
             [f"check-fresh: the machine's apt source file:{missing} bookworm (in {listed}) names {missing}, "
              "which is no folder on this machine"], False),
            ({"sources.list": f"deb mirror+file:{missing} bookworm main\n"}, {},
             [f"check-fresh: the machine's apt source mirror+file:{missing} bookworm (in {listed}) names {missing}, "
              "which is no readable mirror list on this machine"], False),
            ({"sources.list": "deb file:/usr/bin bookworm main\n"}, {},
             [f"check-fresh: the machine's apt source file:/usr/bin bookworm (in {listed}) names /usr/bin, "
              "which the root has files of its own in"], True),
            ({"sources.list": "deb file:/lib/apt bookworm main\n"}, {},
             [f"check-fresh: the machine's apt source file:/lib/apt bookworm (in {listed}) names /lib/apt, "
              "which the root can't be shown: its /lib is a link or a file there"], True),
            # A source apt takes as trusted: unsigned or signed, apt never checked its key.
            ({"sources.list": f"deb [trusted=yes] file:{folder} bookworm main\n"
                              "deb http://mirror.example/debian bookworm main\n"}, {f"file:{folder}": UNSIGNED},
             [f"check-fresh: the machine's apt source file:{folder} bookworm (in {listed}) is taken as trusted=yes, "
              "so apt never checked its signature"], False),
            ({"sources.list": "deb [ arch=amd64 Trusted=Yes ] http://signed.example/debian bookworm main\n"
                              "deb http://mirror.example/debian bookworm main\n"}, {},
             [f"check-fresh: the machine's apt source http://signed.example/debian bookworm (in {listed}) is taken "
              "as trusted=yes"], False),
            ({"sources.list.d/debian.sources": "Types: deb\nURIs: http://mirror.example/debian\nSuites: bookworm\n"
                                               "Components: main\nTrusted: yes\n"},
             {"http://mirror.example/debian": UNSIGNED},
             [f"check-fresh: the machine's apt source http://mirror.example/debian bookworm "
              f"(in {self.machine}/etc/apt/sources.list.d/debian.sources) is taken as trusted=yes"], False),
            ({"sources.list.d/debian.sources": "Types: deb\nURIs: http://mirror.example/debian\nSuites: bookworm\n"
                                               "Components: main\ntrusted: 1\n"}, {},
             [f"check-fresh: the machine's apt source http://mirror.example/debian bookworm "
              f"(in {self.machine}/etc/apt/sources.list.d/debian.sources) is taken as trusted=yes"], False),
            # Unsigned though not trusted (apt allowed insecure sources).
            ({"sources.list": "deb http://mirror.example/debian bookworm main\n"},
             {"http://mirror.example/debian": UNSIGNED},
             [f"check-fresh: the machine's apt source http://mirror.example/debian bookworm (in {listed}) is not signed"],
             False),
        ]
        for files, origins, messages, made in cases:
            with self.subTest(files=files):
                shutil.rmtree(self.cache, True)
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                self.set_sources(files, origins)
                done = self.check_fresh("--test")
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                for message in messages:
                    self.assertIn(message, done.stderr)
                self.assertEqual(len(self.debootstrap_calls()), made)
                self.assertEqual(os.path.exists(self.cache), made)
                self.assertNotIn("== check-fresh: scripts/setup run", done.stdout)

    def test_a_signal_ends_the_running_step_at_once_and_leaves_nothing_behind(self):
        # Each step that takes a while, and what makes it slow: the stand-in debootstrap, a
        # slow tool of the machine's (as FRESH_TEST_SLOW names it), the checkout's set-up, or the VM.
        steps = [("debootstrap", None), ("unpacking the bare root", "unpack"),
                 ("cloning the checkout's HEAD into the root", "clone"), ("removing the previous root", "remove"),
                 ("scripts/setup run", None), ("the VM", None)]
        cases = [(sig, during, slow) for during, slow in steps for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)]
        for sig, during, slow in cases:
            with self.subTest(signal=sig.name, during=during):
                shutil.rmtree(self.cache, True)
                started = os.path.join(self.root, "started")
                if os.path.exists(started):
                    os.remove(started)
                env = dict(self.env)
                args = []
                self.checkout(SETUP_THAT_WAITS if during == "scripts/setup run" else SETUP)
                if during == "removing the previous root":
                    kept = self.check_fresh("--keep")
                    self.assertEqual(kept.returncode, 0, kept.stdout + kept.stderr)
                if during == "debootstrap":
                    env["FRESH_TEST_DEBOOTSTRAP_STARTED"] = started
                elif during == "the VM":
                    # Long before its time limit.
                    env.update(FRESH_TEST_QEMU="hang", FRESH_TEST_QEMU_STARTED=started, ORVEX_FRESH_VM_LIMIT="600")
                    args = ["--kernel"]
                elif slow:
                    env.update(FRESH_TEST_SLOW=slow, FRESH_TEST_STARTED=started)
                else:
                    started = os.path.join(self.fresh_root, "root", "started")
                check = subprocess.Popen([os.path.join(self.tree, "scripts", "check-fresh"), *args], env=env,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                         text=True, start_new_session=True, preexec_fn=default_signals)
                self.addCleanup(lambda: check.poll() is None and (check.kill(), check.wait(for_load(WAIT))))
                deadline = time.monotonic() + for_load(WAIT)
                while not os.path.exists(started) and check.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.05)
                if not os.path.exists(started):
                    check.kill()
                    self.fail(f"{during} did not start:\n{check.communicate(timeout=for_load(WAIT))[0]}")
                namespace = os.readlink(f"/proc/{check.pid}/ns/mnt")
                # Held open, it keeps its number: once gone, a namespace another program makes
                # meanwhile may be given it.
                held = os.open(f"/proc/{check.pid}/ns/mnt", os.O_RDONLY)
                self.assertTrue(set(marked(self.mark)) - {check.pid})

                signalled = time.monotonic()
                check.send_signal(sig)
                ends_within = for_load(ENDS_WITHIN)
                try:
                    status = check.wait(ends_within)
                except subprocess.TimeoutExpired:
                    status = None
                took = time.monotonic() - signalled
                # What the kernel ends with a namespace is gone a moment later.
                deadline = time.monotonic() + 2
                while marked(self.mark) and time.monotonic() < deadline:
                    time.sleep(0.05)
                left = marked(self.mark)
                in_namespace_left = in_namespace(namespace)
                os.close(held)
                kill_marked(self.mark)
                self.assertIsNotNone(status, f"check-fresh did not end within {ends_within:.1f} s of {sig.name}")
                output = check.communicate(timeout=for_load(WAIT))[0]
                self.assertEqual(status, 128 + sig, output)
                self.assertEqual(left, {}, "still there after check-fresh ended")
                # Its mount namespace, which held every mount of the root, went with it.
                self.assertEqual(in_namespace_left, [])
                with open("/proc/self/mountinfo") as f:
                    self.assertNotIn(self.cache, f.read())
                self.assertIn(f"stopped by {sig.name}", output)
                # The VM's disk, a copy of the whole built root, goes with it.
                self.assertFalse(os.path.exists(os.path.join(self.cache, "vm.img")))
                print(f"{sig.name} during {during}: ended in {took:.2f} s", file=sys.stderr)

    def test_a_step_whose_first_process_dies_takes_what_it_started_with_it(self):
        # Its first process killed from outside (a stray kill, the out-of-memory killer) while what
        # it started runs on in the root: the step fails, and nothing of it outlives check-fresh.
        shutil.rmtree(self.cache, True)
        self.checkout(SETUP_THAT_WAITS)
        started = os.path.join(self.fresh_root, "root", "started")
        # Its output goes to a file: a pipe would stay open while anything of the step lives on.
        output_path = os.path.join(self.root, "check-fresh.out")
        with open(output_path, "w") as output_file:
            check = subprocess.Popen([os.path.join(self.tree, "scripts", "check-fresh")], env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=output_file, stderr=subprocess.STDOUT,
                                     start_new_session=True, preexec_fn=default_signals)
        self.addCleanup(lambda: check.poll() is None and (check.kill(), check.wait(for_load(WAIT))))
        self.addCleanup(kill_marked, self.mark)
        deadline = time.monotonic() + for_load(WAIT)
        while not os.path.exists(started) and check.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        if not os.path.exists(started):
            check.kill()
            check.wait(for_load(WAIT))
            with open(output_path) as f:
                self.fail(f"the set-up did not start:\n{f.read()}")
        # The step's first process leads a group of its own, outside the root. Its root is known
        # by the folder itself: check-fresh runs in a mount namespace of its own, where the path
        # the kernel shows for it need not be this one's "/" (when this test runs in a chroot).
        here = os.stat("/")
        firsts = []
        for pid in marked(self.mark):
            try:
                its = os.stat(f"/proc/{pid}/root")
                if pid != check.pid and os.getpgid(pid) == pid and (its.st_dev, its.st_ino) == (here.st_dev, here.st_ino):
                    firsts.append(pid)
            except OSError:
                continue
        self.assertEqual(len(firsts), 1, firsts)
        os.kill(firsts[0], signal.SIGKILL)
        ends_within = for_load(ENDS_WITHIN)
        try:
            status = check.wait(ends_within)
        except subprocess.TimeoutExpired:
            status = None
        deadline = time.monotonic() + 2
        while marked(self.mark) and time.monotonic() < deadline:
            time.sleep(0.05)
        left = marked(self.mark)
        self.assertIsNotNone(status, f"check-fresh did not end within {ends_within:.1f} s of its step's end")
        with open(output_path) as f:
            output = f.read()
        self.assertNotEqual(status, 0, output)
        self.assertIn("== check-fresh: scripts/setup run: FAILED (status 137)", output)
        self.assertEqual(left, {}, "still there after check-fresh ended")


# The VM's own run (scripts/fresh-kernel's run, which its init starts once booted), here outside a
# VM: against a tree holding scripts/test-account and a build folder whose CTest file holds small
# shell tests (each given RECORD, a file any account may append to, and MARK, where the run's
# mark was) and a stand-in radio_link_tests that does what the file "radio" beside it says.
VM_TEST = (
    "notes_who_runs_it", "unit", 'echo "$(id -u)" >>"$RECORD"; [ ! -e "$MARK" ]')
VM_TESTS = {
    "passes": VM_TEST,
    "fails": ("fails", "integration", "echo failing; exit 1"),
    "fails for a player": ("fails_for_a_player", "integration", '[ "$(id -u)" = 0 ]'),
    "fails for root": ("fails_for_root", "unit", '[ "$(id -u)" != 0 ]'),
    "fails and is timed": ("fails_against_a_clock", "integration;timed", "exit 1"),
    "not ours": ("a_page_test", "page", "exit 0"),
    "needs root": ("needs_root", "integration", '[ "$(id -u)" = 0 ] || { echo "needs root to listen as another account"; exit 77; }'),
    "skips for a player": ("skips_for_a_player", "integration", '[ "$(id -u)" = 0 ] || exit 77'),
    # Its status lines, one without a mark and one with another, then the VM ends: no status of
    # the run's own follows.
    "forges the status": ("forges", "unit", 'echo "orvex-vm: status 0"; echo "orvex-vm 0123456789abcdef: status 0"; '
                                            'kill -KILL "$(cut -d" " -f4 /proc/$PPID/stat)"; exit 1'),
}
RADIO = """#!/bin/bash
exec 9>>"${0%/*}/radio-runs"
flock 9
echo "$(id -u)" >&9
runs=$(wc -l <"${0%/*}/radio-runs")
flock -u 9
case $(cat "${0%/*}/radio") in
  fails-once) ((runs != 2)) || exit 1 ;;
  fails-for-a-player) [[ $(id -u) == 0 ]] || exit 1 ;;
  first-runs-on) ((runs != 1)) || sleep 3 ;;
esac
exit 0
"""


class VmRun(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="orvex-vm-run-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.chmod(self.root, 0o755)
        self.kernel_root = os.path.join(self.root, "root")
        self.record = os.path.join(self.root, "record")
        made = subprocess.run(["bash", "-c", 'set -eu; source "$1"; root=$2; write_vm_init; printf %s "$vm_mark"', "bash",
                               os.path.join(SOURCE, "scripts", "fresh-kernel"), self.kernel_root],
                              capture_output=True, text=True, timeout=for_load(WAIT))
        self.assertEqual(made.returncode, 0, made.stderr)
        self.mark = made.stdout
        self.folder = os.path.join(self.kernel_root, "root", "orvex-vm")

    def tree(self, tests, radio, mode=0o644):
        tree = os.path.join(self.root, "tree")
        shutil.rmtree(tree, True)
        os.makedirs(os.path.join(tree, "scripts"))
        for name in ("test-account", "process-group"):
            shutil.copy2(os.path.join(SOURCE, "scripts", name), os.path.join(tree, "scripts"))
        build = os.path.join(tree, "build")
        teamspeak = os.path.join(build, "tests", "teamspeak")
        write(os.path.join(teamspeak, "radio_link_tests"), RADIO, 0o755)
        write(os.path.join(teamspeak, "radio"), radio + "\n")
        write(os.path.join(teamspeak, "radio-runs"), "", 0o666)
        write(self.record, "", 0o666)
        mark = os.path.join(self.folder, "mark")
        with open(os.path.join(build, "CTestTestfile.cmake"), "w") as f:
            for name, labels, script in tests:
                f.write(f'add_test([=[{name}]=] "/bin/bash" "-c" [=[RECORD={self.record} MARK={mark}; {script}]=])\n'
                        f'set_tests_properties([=[{name}]=] PROPERTIES LABELS "{labels}" TIMEOUT 60 SKIP_RETURN_CODE 77)\n')
        os.chmod(os.path.join(build, "CTestTestfile.cmake"), mode)
        return tree

    def test_the_vms_run_reports_each_failure_and_no_test_can_pass_for_it(self):
        everything = [VM_TESTS["passes"], VM_TESTS["not ours"]]
        # name, the tests, what radio_link_tests does, the processor (kvm or tcg), the status the
        # run's own line gives (None: no line carries its mark), the mode of the tree's CTest file,
        # the init's word on module loading
        cases = [
            ("all pass", everything, "passes", "kvm", 0, 0o644, "on"),
            ("all pass but a timed test, emulated", everything + [VM_TESTS["fails and is timed"]], "passes", "tcg", 0,
             0o644, "on"),
            ("a test fails", everything + [VM_TESTS["fails"]], "passes", "kvm", 1, 0o644, "on"),
            ("a timed test fails with KVM", everything + [VM_TESTS["fails and is timed"]], "passes", "kvm", 1, 0o644,
             "on"),
            ("a check only root passes", everything + [VM_TESTS["fails for a player"]], "passes", "kvm", 1, 0o644, "on"),
            ("a check only root fails", everything + [VM_TESTS["fails for root"]], "passes", "kvm", 1, 0o644, "on"),
            ("no test has the labels", [VM_TESTS["not ours"]], "passes", "kvm", 1, 0o644, "on"),
            # As a tree built with umask 026 leaves it: the account finds no test.
            ("the tree's CTest file closed to others", everything + [VM_TESTS["fails for a player"]], "passes", "kvm",
             1, 0o640, "on"),
            ("a test skips for a player without a word why", everything + [VM_TESTS["skips for a player"]], "passes",
             "kvm", 1, 0o644, "on"),
            ("a test says it needs root", everything + [VM_TESTS["needs root"]], "passes", "kvm", 0, 0o644, "on"),
            ("module loading could not be turned off", everything, "passes", "kvm", 1, 0o644, "failed"),
            ("a copy of radio_link_tests fails", everything, "fails-once", "kvm", 1, 0o644, "on"),
            ("radio_link_tests fail for a player", everything, "fails-for-a-player", "kvm", 1, 0o644, "on"),
            # Copies side by side end apart: one that ends ends nothing of another's.
            ("a copy runs on after the others ended", everything, "first-runs-on", "kvm", 0, 0o644, "on"),
            ("a test forges the status and the VM ends", everything + [VM_TESTS["forges the status"]], "passes", "kvm", None,
             0o644, "on"),
        ]
        account = None
        for name, tests, radio, accel, status, mode, modules in cases:
            with self.subTest(name):
                # Each run takes the mark it finds and removes it.
                write(os.path.join(self.folder, "mark"), self.mark + "\n", 0o600)
                tree = self.tree(tests, radio, mode)
                try:
                    done = subprocess.run([os.path.join(self.folder, "run"), tree, accel, "3x2", modules],
                                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=for_load(WAIT))
                except subprocess.TimeoutExpired:
                    self.fail(f"the run did not end within {for_load(WAIT):.0f} s")
                console = os.path.join(self.root, "console")
                write(console, done.stdout + done.stderr)
                said = subprocess.run(["bash", "-c", 'source "$1"; vm_status "$2" "$3"', "bash",
                                       os.path.join(SOURCE, "scripts", "fresh-kernel"), console, self.mark],
                                      capture_output=True, text=True, timeout=for_load(WAIT))
                self.assertEqual(said.stdout.strip() or None, None if status is None else str(status),
                                 done.stdout + done.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.folder, "mark")))
                if status is None:
                    continue
                self.assertEqual(done.stdout.splitlines()[-1], f"orvex-vm {self.mark}: status {status}")
                if modules == "failed":
                    # No test runs on a kernel not as the run was asked for.
                    self.assertNotIn("== tests", done.stdout)
                    continue
                account = account or subprocess.run(["id", "-u", "orvex-tests"], capture_output=True, text=True,
                                                    timeout=for_load(WAIT)).stdout.strip()
                self.assertNotIn(account, ("", "0"))
                where = f"Linux {os.uname().release}, {accel}"
                phases = re.findall(r"^== tests \((.*)\)$", done.stdout, re.M)
                self.assertEqual(phases, [f"{where}: plain build: unit, integration",
                                          f"{where}: plain build as the ordinary account orvex-tests: unit, integration",
                                          f"{where}: radio_link_tests as orvex-tests, 3 at once, 2 rounds"])
                ran = {"no test has the labels": [], "the tree's CTest file closed to others": ["0"]}
                with open(self.record) as f:
                    self.assertEqual(f.read().split(), ran.get(name, ["0", account]))
                with open(os.path.join(tree, "build", "tests", "teamspeak", "radio-runs")) as f:
                    self.assertEqual(f.read().split(), [account] * 6)


# The VM's init (scripts/fresh-kernel's), here as the first process of PID, mount and IPC
# namespaces of its own, in a root holding the tools it calls. That root's /proc is a folder of
# files standing in for the kernel's (its command line, the power-off trigger, module loading's
# switch, the host name) beside the namespace's own processes: nothing the init writes reaches
# the machine's kernel. Stand-ins: modprobe loads tcp_diag where the case says, sleep returns at
# once (the init's wait for the power-off), ip notes what it is asked, and run what it is given.
INIT_TOOLS = ("bash", "sed", "mountpoint", "mount", "mkdir", "ln", "chmod", "cat", "uname", "nproc", "awk", "tr",
              "cut", "sort", "sync")
INIT_STAND_INS = {
    "modprobe": '[ -e /root/tcp_diag-loadable ] && [ "$*" = "-q tcp_diag" ]\n',
    "sleep": "exit 0\n",
    "ip": 'echo "$*" >/root/ip-asked\n',
}
INIT_RUN = '#!/bin/bash\necho "$*" >/root/run-given\nexit "$(cat /root/run-status)"\n'
# Lays out the namespaces and starts the init: driver ROOT SWITCH COMMAND_LINE LOADED AFTER. The
# switch is "writable" or kept by the kernel as it is; LOADED lists the kernel's loaded modules;
# AFTER gets the switch, the power-off trigger and the host name as the init left them.
INIT_DRIVER = r"""
set -e
root=$1 switch=$2
mount -t tmpfs -o mode=0755 proc "$root/proc"
mkdir -p "$root/proc/sys/kernel" "$root/.proc"
mount -t proc proc "$root/.proc"
ln -s /.proc/self "$root/proc/self"
ln -s self/mounts "$root/proc/mounts"
printf '%s\n' "$3" >"$root/proc/cmdline"
: >"$root/proc/sysrq-trigger"
echo "tcp_diag_stand_in 16384 0 - Live 0x0" >"$root/proc/modules"
echo 0 >"$root/proc/sys/kernel/modules_disabled"
echo "(none)" >"$root/proc/sys/kernel/hostname"
# A switch the kernel keeps as it is.
[[ $switch == writable ]] || mount --bind -o ro "$root/proc/sys/kernel/modules_disabled" "$root/proc/sys/kernel/modules_disabled"
mount -t tmpfs -o mode=0755 sysfs "$root/sys"
for module in $4; do
  mkdir -p "$root/sys/module/$module"
done
mkdir -p "$root/sys/fs/cgroup"
mount -t tmpfs cgroup "$root/sys/fs/cgroup"
mount -t tmpfs -o mode=0755 devtmpfs "$root/dev"
: >"$root/dev/null"
mount --bind /dev/null "$root/dev/null"
chroot "$root" /root/orvex-vm/init || true
cat "$root/proc/sys/kernel/modules_disabled" "$root/proc/sysrq-trigger" "$root/proc/sys/kernel/hostname" >"$5"
"""


class VmInit(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="orvex-vm-init-")
        self.addCleanup(shutil.rmtree, self.root, True)
        made = subprocess.run(["bash", "-c", 'set -eu; source "$1"; root=$2; write_vm_init', "bash",
                               os.path.join(SOURCE, "scripts", "fresh-kernel"), self.root],
                              capture_output=True, text=True, timeout=for_load(WAIT))
        self.assertEqual(made.returncode, 0, made.stderr)
        for folder in ("usr/bin", "usr/lib", "usr/lib64", "etc", "proc", "sys", "dev", "tmp", "run"):
            os.makedirs(os.path.join(self.root, folder), exist_ok=True)
        for link in ("bin", "sbin", "lib", "lib64"):
            os.symlink("usr/" + link if link != "sbin" else "usr/bin", os.path.join(self.root, link))
        for tool in INIT_TOOLS:
            path = os.path.realpath(shutil.which(tool))
            copy_with_libraries(path, self.root)
            target = os.path.join(self.root, "usr/bin", tool)
            if not os.path.exists(target):
                shutil.copy2(path, target)
        for name, body in INIT_STAND_INS.items():
            write(os.path.join(self.root, "usr/bin", name), "#!/bin/bash\n" + body, 0o755)
        write(os.path.join(self.root, "root/orvex-vm/run"), INIT_RUN, 0o755)
        write(os.path.join(self.root, "etc/hostname"), "orvex-fresh\n")

    def test_the_init_turns_module_loading_off_or_says_it_could_not_then_runs_the_tests_and_powers_off(self):
        off = "module loading off (kernel.modules_disabled=1); tcp_diag not loaded and not loadable; loaded: "
        not_off = "module loading is not off, or tcp_diag is there: "
        # name, the kernel command line's module loading, whether the kernel takes the switch, whether
        # tcp_diag is loaded, whether it is loadable, the tests' status, what the run is given, what
        # the init says, what the switch holds after
        cases = [
            ("module loading on", "on", True, False, True, 0, "on", None, "0"),
            ("module loading off", "off", True, False, False, 0, "off", off, "1"),
            ("the kernel keeps module loading on", "off", False, False, False, 1, "failed",
             not_off + "0 in /proc/sys/kernel/modules_disabled", "0"),
            ("tcp_diag loaded already", "off", True, True, False, 1, "failed", not_off + "1 in", "1"),
            ("tcp_diag loadable still", "off", True, False, True, 1, "failed", not_off + "1 in", "1"),
        ]
        for name, loading, takes, loaded, loadable, status, given, said, switch in cases:
            with self.subTest(name):
                for path in ("root/run-given", "root/tcp_diag-loadable", "root/ip-asked"):
                    if os.path.exists(os.path.join(self.root, path)):
                        os.remove(os.path.join(self.root, path))
                write(os.path.join(self.root, "root/run-status"), f"{status}\n")
                if loadable:
                    write(os.path.join(self.root, "root/tcp_diag-loadable"), "")
                command_line = ("root=/dev/vda rw console=ttyS0 init=/root/orvex-vm/init orvex.accel=kvm "
                                f"orvex.radio=6x10 orvex.modules={loading}")
                after = self.root + ".after"
                if os.path.exists(after):
                    os.remove(after)
                self.addCleanup(lambda path=after: os.path.exists(path) and os.remove(path))
                try:
                    done = subprocess.run(["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--ipc",
                                           "bash", "-c", INIT_DRIVER, "bash", self.root,
                                           "writable" if takes else "kept", command_line,
                                           "loop tcp_diag" if loaded else "loop", after],
                                          capture_output=True, text=True, timeout=for_load(WAIT), stdin=subprocess.DEVNULL)
                except subprocess.TimeoutExpired:
                    self.fail(f"the init did not end within {for_load(WAIT):.0f} s")
                output = done.stdout + done.stderr
                with open(os.path.join(self.root, "root/run-given")) as f:
                    self.assertEqual(f.read().split(), ["/root/orvex", "kvm", "6x10", given], output)
                with open(os.path.join(self.root, "root/ip-asked")) as f:
                    self.assertEqual(f.read(), "link set lo up\n")
                self.assertRegex(done.stdout, r"(?m)^Linux \S+ up as \S+, [0-9]+ processors; mounted: /proc .*/dev/pts /dev/shm /dev/mqueue /run $")
                if said:
                    self.assertIn(said, done.stdout)
                else:
                    self.assertNotIn("module loading", done.stdout)
                with open(after) as f:
                    # The VM powers off whatever the tests' status.
                    self.assertEqual(f.read().split(), [switch, "o", "orvex-fresh"], output)


if __name__ == "__main__":
    script_tests.run(sys.modules[__name__], needs_root="check-fresh needs root (chroot, mounts and namespaces)")
