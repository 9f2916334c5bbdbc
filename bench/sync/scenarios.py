#!/usr/bin/env python3
"""The sync benchmark's body, started by bench/sync/run once the tools and the driver are built.

Makes a test CA and an nginx on 127.0.0.1 serving the community's URLs as static files,
generates the seeded data sets, runs the scenarios with our driver and the peers interleaved
in every round (so they share whatever load the machine has), and writes results.md.
"""

import argparse
import hashlib
import json
import math
import os
import platform
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
API = "/api/launcher/v1"
SEED = 15
KIB = 1024
GIB = 1024 ** 3
D1_MODS = 10
D3_FILES = 10000  # D3 is D1's first mods, as many as make up 10,000 files (all of D1 when smaller)

# ---------------------------------------------------------------- helpers


def sh(argv, **kw):
    return subprocess.run(argv, check=True, **kw)


def load():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def load1():
    """The 1-minute load average: other work on the machine, and this benchmark's own."""
    return os.getloadavg()[0]


def write_secret(path, text):
    """Readable by the owner only, from the moment it exists."""
    path.unlink(missing_ok=True)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fmt_range(xs):
    """min / median / max"""
    return f"{min(xs):.2f} / {statistics.median(xs):.2f} / {max(xs):.2f}"


def rm(path):
    shutil.rmtree(path, ignore_errors=True)


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


class Timed:
    """One command run under /usr/bin/time: wall seconds, peak RSS, its own output, and the
    1-minute load average just before and just after it."""

    def __init__(self, wall, rss_kib, out, rc, load_before, load_after):
        self.wall, self.rss_kib, self.out, self.rc = wall, rss_kib, out, rc
        self.load_before, self.load_after = load_before, load_after

    def field(self, key):
        m = re.search(rf"^{key} (\S+)$", self.out, re.M)
        return m.group(1) if m else None


def timed(argv, work, env=None):
    stats = work / "time.out"
    load_before = load1()
    start = time.monotonic()
    p = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", str(stats)] + [str(a) for a in argv],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    wall = time.monotonic() - start
    load_after = load1()
    rss = 0
    try:
        rss = int(stats.read_text().split()[-1])
    except (OSError, ValueError, IndexError):
        pass
    if p.returncode != 0:
        log(f"  exit {p.returncode}: {' '.join(map(str, argv))[:160]}\n{p.stderr[-2000:]}")
    return Timed(wall, rss, p.stdout, p.returncode, load_before, load_after)


# ---------------------------------------------------------------- certificates and server


def make_certs(work):
    tls = work / "tls"
    if (tls / "server.pem").exists():
        return tls
    tls.mkdir(parents=True, exist_ok=True)
    sh(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", tls / "ca.key", "-out", tls / "ca.pem", "-days", "30", "-subj", "/CN=Sync bench CA"],
       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sh(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", tls / "server.key", "-out", tls / "server.csr", "-subj", "/CN=127.0.0.1"],
       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    (tls / "ext.cnf").write_text("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    sh(["openssl", "x509", "-req", "-in", tls / "server.csr", "-CA", tls / "ca.pem", "-CAkey", tls / "ca.key",
        "-CAcreateserial", "-out", tls / "server.pem", "-days", "30", "-extfile", tls / "ext.cnf"],
       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return tls


class Nginx:
    def __init__(self, work, www, tls, token):
        self.dir = work / "nginx"
        rm(self.dir)
        for d in ("logs", "tmp"):
            (self.dir / d).mkdir(parents=True)
        self.port = free_port()
        self.log = self.dir / "logs" / "access.log"
        user = "user root root;" if os.geteuid() == 0 else ""
        # The bearer check stands in for the panel's: a request without the token is refused.
        conf = f"""
{user}
worker_processes 2;
daemon off;
pid {self.dir}/nginx.pid;
error_log {self.dir}/logs/error.log warn;
events {{ worker_connections 1024; }}
http {{
  types {{ }}
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 120s;
  keepalive_requests 1000000;
  client_body_temp_path {self.dir}/tmp/body;
  proxy_temp_path {self.dir}/tmp/proxy;
  fastcgi_temp_path {self.dir}/tmp/fastcgi;
  uwsgi_temp_path {self.dir}/tmp/uwsgi;
  scgi_temp_path {self.dir}/tmp/scgi;
  log_format bench '$request_uri $status $body_bytes_sent $connection';
  access_log {self.log} bench buffer=256k flush=1s;
  server {{
    listen 127.0.0.1:{self.port} ssl;
    ssl_certificate {tls}/server.pem;
    ssl_certificate_key {tls}/server.key;
    root {www};
    location ~ ^{API}/(servers|mods/[0-9]+/manifest)$ {{
      if ($http_authorization != "Bearer {token}") {{ return 401 '{{"error":"sign in again"}}'; }}
      default_type application/json;
    }}
    location {API}/ {{
      if ($http_authorization != "Bearer {token}") {{ return 401 '{{"error":"sign in again"}}'; }}
    }}
  }}
}}
"""
        (self.dir / "nginx.conf").write_text(conf)
        self.proc = subprocess.Popen(["nginx", "-p", str(self.dir), "-c", str(self.dir / "nginx.conf")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.proc.poll() is not None:
                    raise SystemExit("nginx did not start: " + self.proc.stderr.read().decode())
                time.sleep(0.1)
        raise SystemExit("nginx did not start listening")

    @property
    def base(self):
        return f"https://127.0.0.1:{self.port}"

    def log_size(self):
        # The log is buffered; a reopen flushes it.
        self.proc.send_signal(signal.SIGUSR1)
        time.sleep(1.5)
        return self.log.stat().st_size if self.log.exists() else 0

    def log_since(self, offset):
        self.log_size()
        with open(self.log, "rb") as f:
            f.seek(offset)
            return f.read().decode(errors="replace").splitlines()

    def stop(self):
        self.proc.send_signal(signal.SIGQUIT)
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()


# ---------------------------------------------------------------- data sets


def log_uniform(rng, lo, hi):
    return int(math.exp(rng.uniform(math.log(lo), math.log(hi))))


def write_random(path, size, rng):
    path.parent.mkdir(parents=True, exist_ok=True)
    h = hashlib.sha256()
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 20)
            chunk = rng.randbytes(n)
            h.update(chunk)
            f.write(chunk)
            left -= n
    return h.hexdigest()


def write_stream(path, size, seed):
    """Large files from AES-CTR over zeros: deterministic and much quicker than Python's generator."""
    path.parent.mkdir(parents=True, exist_ok=True)
    key = hashlib.sha256(f"sync-bench-{seed}".encode()).hexdigest()[:32]
    gen = subprocess.Popen(["openssl", "enc", "-aes-128-ctr", "-nosalt", "-K", key, "-iv", "0" * 32],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    h = hashlib.sha256()
    zeros = bytes(1 << 20)

    import threading

    def feed():
        left = size
        while left:
            n = min(left, len(zeros))
            gen.stdin.write(zeros[:n])
            left -= n
        gen.stdin.close()

    t = threading.Thread(target=feed)
    t.start()
    with open(path, "wb") as f:
        while True:
            chunk = gen.stdout.read(1 << 20)
            if not chunk:
                break
            h.update(chunk)
            f.write(chunk)
    t.join()
    gen.wait()
    return h.hexdigest()


def mod_record(mod_id, name, folder, files):
    return {"id": mod_id, "name": name, "folder": folder, "version": "1.0.0",
            "size": sum(f["size"] for f in files), "files": files}


def generate(work, scale):
    """The served tree; reused when it was made with the same scale and seed."""
    www = work / "www"
    stamp = work / "data.json"
    wanted = {"scale": scale, "seed": SEED, "layout": 2}
    if stamp.exists():
        info = json.loads(stamp.read_text())
        if info.get("wanted") == wanted:
            return www, info
    rm(www)
    rm(work / "out")
    rng = random.Random(SEED)
    mods_root = www / API.lstrip("/") / "mods"
    mods = []

    d1_files = max(D1_MODS, round(20000 * scale))
    log(f"generating D1: {d1_files} files")
    per_mod = [d1_files // D1_MODS + (1 if i < d1_files % D1_MODS else 0) for i in range(D1_MODS)]
    for m in range(D1_MODS):
        mod_id = 100 + m
        files = []
        for i in range(per_mod[m]):
            rel = f"addons/part{rng.randrange(4)}/set{rng.randrange(5)}/file{i:05d}.pbo"
            size = log_uniform(rng, KIB, 256 * KIB)
            digest = write_random(mods_root / str(mod_id) / "files" / rel, size, rng)
            files.append({"path": rel, "size": size, "sha256": digest})
        mods.append(mod_record(mod_id, f"Bench Small {m}", f"@bench_small_{m}", files))

    d2_size = max(1 << 20, round(GIB * scale))
    log(f"generating D2: 4 files of {d2_size} bytes")
    files = []
    for i in range(4):
        rel = f"addons/large{i}.pbo"
        digest = write_stream(mods_root / "200" / "files" / rel, d2_size, SEED + i)
        files.append({"path": rel, "size": d2_size, "sha256": digest})
    mods.append(mod_record(200, "Bench Large", "@bench_large", files))

    for mod in mods:
        (mods_root / str(mod["id"]) / "manifest").write_text(json.dumps(mod))

    def server_mod(mod, version=True):
        return {"id": mod["id"], "name": mod["name"], "folder": mod["folder"], "size": mod["size"],
                "downloadable": True, "workshop_url": None, "version": mod["version"] if version else None}

    def server(sid, name, mod_list):
        return {"id": sid, "name": name, "hostname": name, "host": "127.0.0.1", "port": 2302, "password": None,
                "has_password": False, "state": "running", "mission": "", "max_players": 64, "battleye": False,
                "creator_dlcs": [], "mods": mod_list, "teamspeak": None}

    d3_mods = min(D1_MODS, math.ceil(D3_FILES / max(1, per_mod[0])))
    d1, d2, d3 = mods[:D1_MODS], [mods[D1_MODS]], mods[:d3_mods]
    servers = {"community": "Sync Bench", "help_url": None, "servers": [
        server(1, "D1 many small files", [server_mod(m) for m in d1]),
        server(2, "D2 few large files", [server_mod(m) for m in d2]),
        server(3, "D3 unchanged", [server_mod(m) for m in d3]),
        # No versions: the quick check cannot vouch, so the plan runs through the digest cache.
        server(4, "D3 unchanged, planned", [server_mod(m, version=False) for m in d3]),
    ]}
    (www / API.lstrip("/") / "servers").write_text(json.dumps(servers))

    def summary(ms):
        return {"files": sum(len(m["files"]) for m in ms), "bytes": sum(m["size"] for m in ms),
                "mods": [{"id": m["id"], "folder": m["folder"],
                          "files": [[f["path"], f["size"], f["sha256"]] for f in m["files"]]} for m in ms]}

    info = {"wanted": wanted, "D1": summary(d1), "D2": summary(d2), "D3": summary(d3)}
    stamp.write_text(json.dumps(info))
    return www, info


# ---------------------------------------------------------------- the peers' inputs


def peer_lists(work, base, info, name, token):
    """aria2c input (one checksum per file) and a curl config for one data set."""
    lists = work / "lists"
    lists.mkdir(exist_ok=True)
    aria, cfg = [], []
    for mod in info[name]["mods"]:
        for rel, _size, digest in mod["files"]:
            url = f"{base}{API}/mods/{mod['id']}/files/{rel}"
            aria += [url, f"  out={mod['folder']}/{rel}", f"  checksum=sha-256={digest}"]
            cfg += [f'url = "{url}"', f'output = "{mod["folder"]}/{rel}"']
    (lists / f"{name}.aria2").write_text("\n".join(aria) + "\n")
    (lists / f"{name}.curl").write_text("\n".join(cfg) + "\n")
    # Kept out of argv so the token never shows in a process list.
    write_secret(lists / "aria2.conf", f"header=Authorization: Bearer {token}\n")
    write_secret(lists / "auth.header", f"Authorization: Bearer {token}\n")
    return lists


def aria2_cmd(lists, tls, name, out, jobs):
    return ["aria2c", f"--conf-path={lists / 'aria2.conf'}", "-i", lists / f"{name}.aria2", f"-j{jobs}",
            "-x1", "-s1", "-d", out, f"--ca-certificate={tls / 'ca.pem'}", "--auto-file-renaming=false",
            "--allow-overwrite=true", "--console-log-level=error", "--summary-interval=0",
            "--download-result=hide", "--quiet=true"]


def curl_cmd(lists, tls, name, out, parallel):
    # The outputs are relative to the working folder, so curl runs inside `out`.
    return ["sh", "-c", 'mkdir -p "$1" && cd "$1" && shift && exec "$@"', "curl", out,
            "curl", "--parallel", "--parallel-max", str(parallel), "--cacert", tls / "ca.pem",
            "-H", f"@{lists / 'auth.header'}", "--create-dirs", "-sS", "--fail", "-K", lists / f"{name}.curl"]


# ---------------------------------------------------------------- scenarios


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = Path(args.work).resolve()
        self.work.mkdir(parents=True, exist_ok=True)
        self.notes = []
        self.failures = []

    def driver(self, server, out, *extra):
        return [self.args.driver, "--address", self.nginx.base, "--server", str(server), "--mods-dir", out,
                "--ca", self.tls / "ca.pem", "--token-file", self.token_file, *extra]

    def round_robin(self, scenario, commands, prepare):
        """commands: list of (label, argv builder taking the output folder, check[, before]), `before`
        run untimed just ahead of the command. Every round runs each once."""
        results = {label: [] for label, *_ in commands}
        for r in range(self.args.runs):
            for label, build, check, *before in commands:
                out = self.work / "out" / scenario
                prepare(out)
                for step in before:
                    step()
                t = timed(build(out), self.work)
                ok = t.rc == 0 and (check is None or check(t, out))
                if not ok:
                    self.failures.append(f"{scenario} {label} run {r + 1}")
                results[label].append(t)
                log(f"  {scenario} {label}: {t.wall:.2f} s, {t.rss_kib / 1024:.0f} MiB, load "
                    f"{t.load_before:.2f} -> {t.load_after:.2f}{'' if ok else ' FAILED'}")
        self.commands[scenario] = results
        return results

    def compare(self, scenario, ours, peers):
        """ours beside each of peers (labels of commands run in the same rounds)."""
        self.comparisons.append((scenario, ours, list(peers)))

    def note(self, scenario, label, text):
        self.command_notes.setdefault((scenario, label), []).append(text)

    def ours_done(self, expect_files):
        def check(t, out):
            return t.field("phase") == "done" and t.field("mods_failed") == "0" and \
                (expect_files is None or t.field("files_downloaded") == str(expect_files))
        return check

    def b1(self):
        log("B1: fresh D1")
        name, n = "D1", self.info["D1"]["files"]
        fresh = lambda out: rm(out)
        cmds = []
        ours = {}
        for streams in ("1", "4", "10", "auto"):
            ours[streams] = f"ours, {streams} stream{'s' if streams != '1' else ''}"
            cmds.append((ours[streams], lambda out, s=streams: self.driver(1, out, "--streams", s),
                         self.ours_done(n)))
        # aria2c spends about 25 ms per file whatever its parallelism, so it runs at 10 only:
        # at 1 and 4 it would take most of the time budget and tell nothing new.
        aria = "aria2c -j10 + sha-256"
        cmds.append((aria, lambda out: aria2_cmd(self.lists, self.tls, name, out, 10), None))
        curl = {j: f"curl --parallel-max {j}" for j in (1, 4, 10)}
        for j in (1, 4, 10):
            cmds.append((curl[j], lambda out, j=j: curl_cmd(self.lists, self.tls, name, out, j), None))
        res = self.round_robin("B1", cmds, fresh)
        for streams, j in (("1", 1), ("4", 4), ("10", 10), ("auto", 10)):
            # curl at the same parallelism; auto climbs up to 10, so it meets every peer.
            peers = [curl[j]]
            if j == 10:
                peers.append(aria)
            if streams == "auto":
                peers += [curl[1], curl[4]]
            self.compare("B1", ours[streams], peers)
            learned = res[ours[streams]][-1].field("streams_learned")
            if learned:
                self.note("B1", ours[streams], f"streams learned {learned}")
        self.memory.append(("B1 ours, 10 streams", res[ours["10"]]))
        self.memory.append(("B1 aria2c -j10", res[aria]))
        rm(self.work / "out" / "B1")

    def b2(self):
        log("B2: fresh D2")
        name = "D2"
        mod = self.info["D2"]["mods"][0]
        one = f"{self.nginx.base}{API}/mods/{mod['id']}/files/{mod['files'][0][0]}"
        ours, aria, curl, single = ("ours, 4 streams", "aria2c -j4 + sha-256", "curl --parallel-max 4",
                                    "curl -o /dev/null, one file (loopback limit)")
        cmds = [(ours, lambda out: self.driver(2, out, "--streams", "4"), self.ours_done(4)),
                (aria, lambda out: aria2_cmd(self.lists, self.tls, name, out, 4), None),
                (curl, lambda out: curl_cmd(self.lists, self.tls, name, out, 4), None),
                (single, lambda out: ["curl", "-sS", "--fail", "--cacert", self.tls / "ca.pem", "-H",
                                      f"@{self.lists / 'auth.header'}", "-o", "/dev/null", one], None)]
        res = self.round_robin("B2", cmds, lambda out: rm(out))
        self.compare("B2", ours, [curl, aria])
        one_mb = mod["files"][0][1] / 1e6
        self.note("B2", single, f"{one_mb / statistics.median(x.wall for x in res[single]):.0f} MB/s")

    def drop_page_cache(self):
        """Empties the kernel's page cache, so what comes next reads from the disk; False where
        this account may not."""
        try:
            os.sync()
            with open("/proc/sys/vm/drop_caches", "w") as f:
                f.write("3\n")
            return True
        except OSError:
            pass
        return subprocess.run(["sudo", "-n", "sh", "-c", "sync && echo 3 > /proc/sys/vm/drop_caches"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

    def b3(self):
        log("B3: D3 unchanged")
        out = self.work / "out" / "B3"
        rm(out)
        t = timed(self.driver(3, out, "--streams", "10"), self.work)
        if not self.ours_done(self.info["D3"]["files"])(t, out):
            self.failures.append("B3 placing D3")
            return
        d3_bytes = self.info["D3"]["bytes"]
        keep = lambda _out: None
        offset = self.nginx.log_size()
        files = [str(p) for p in sorted(out.rglob("*")) if p.is_file() and p.name != ".orvex-sync.json"]
        (self.work / "lists" / "D3.files").write_text("\0".join(files))
        openssl = ["sh", "-c", 'xargs -0 openssl dgst -sha256 < "$1" > /dev/null', "openssl",
                   self.work / "lists" / "D3.files"]
        nothing = self.ours_done(0)
        quick, plan = "ours, quick check (versions equal)", "ours, full plan through the digest cache"
        rsync, find = "rsync -an (stat walk)", "find -printf (stat walk)"
        verify, verify_one, dgst = {}, {}, {}
        for cache in ("warm", "cold"):
            verify[cache] = f"ours, verify (every file hashed), {cache}"
            verify_one[cache] = f"ours, verify one file at a time, {cache}"
            dgst[cache] = f"openssl dgst -sha256 (same bytes), {cache}"
        cat = ["sh", "-c", 'xargs -0 cat < "$1" > /dev/null', "cat", self.work / "lists" / "D3.files"]
        warm = lambda: subprocess.run(cat)
        dropped = []
        cold = lambda: dropped.append(self.drop_page_cache())
        cmds = [(quick, lambda o: self.driver(3, out), nothing, warm),
                (plan, lambda o: self.driver(4, out), nothing, warm)]
        # Ours and openssl over the same bytes side by side in every round, from the page cache
        # and from the disk; ours once more as it hashed before, one file at a time.
        for cache, before in (("warm", warm), ("cold", cold)):
            cmds += [(verify[cache], lambda o: self.driver(3, out, "--verify"), nothing, before),
                     (dgst[cache], lambda o: openssl, None, before),
                     (verify_one[cache], lambda o: self.driver(3, out, "--verify", "--hash-threads", "1"), nothing,
                      before)]
        cmds += [(rsync, lambda o: ["rsync", "-an", f"{out}/", self.work / "out" / "B3-nowhere"], None, warm),
                 (find, lambda o: ["sh", "-c", 'find "$1" -printf "%s %T@\\n" > /dev/null', "find", out], None, warm)]
        res = self.round_robin("B3", cmds, keep)
        manifests = sum(1 for line in self.nginx.log_since(offset) if line.split(" ")[0].endswith("/manifest"))
        for label in [quick, plan, *verify.values(), *verify_one.values()]:
            # The engine's own seconds, without process start, the server list and TLS set-up.
            self.engine[label] = [float(x.field("sync_seconds") or 0) for x in res[label]]
        for label in [*verify.values(), *verify_one.values()]:
            # Of those, the checks alone, after the file lists came.
            self.checks[label] = [float(x.field("check_seconds") or 0) for x in res[label]]
        self.compare("B3", quick, [find])
        self.compare("B3", plan, [find])
        for cache in ("warm", "cold"):
            self.compare("B3", verify[cache], [dgst[cache], verify_one[cache]])
            self.compare("B3", verify_one[cache], [dgst[cache]])
            for label in (verify[cache], verify_one[cache], dgst[cache]):
                self.note("B3", label, f"{d3_bytes / 1e6 / statistics.median(x.wall for x in res[label]):.0f} MB/s")
        self.b3_labels = (verify, verify_one, dgst)
        if dropped and all(dropped):
            self.notes.append(f"B3 cold: the page cache was dropped (sync, then 3 into /proc/sys/vm/drop_caches) "
                              f"before each of the {len(dropped)} cold runs.")
        else:
            self.notes.append(f"B3 cold: the page cache could NOT be dropped before {dropped.count(False)} of the "
                              f"{len(dropped)} cold runs (this account may not write /proc/sys/vm/drop_caches); "
                              "those runs read from the page cache like the warm ones.")
        self.notes.append(f"B3 manifest requests during the {self.args.runs} rounds of quick checks, plans and "
                          f"verifies: {manifests} (each plan and verify fetches {len(self.info['D3']['mods'])}; "
                          "the quick check none).")
        self.memory.append(("B3 ours, verify, warm", res[verify["warm"]]))
        rm(out)

    def b4(self):
        log("B4: resume after a cancel at about 50%")
        for name, server, streams in (("D1", 1, "10"), ("D2", 2, "4")):
            total = self.info[name]["bytes"]
            out = self.work / "out" / "B4"
            rows = []
            for r in range(self.args.runs):
                rm(out)
                first = timed(self.driver(server, out, "--streams", streams, "--cancel-at", "0.5"), self.work)
                on_disk = sum(p.stat().st_size for p in out.rglob("*")
                              if p.is_file() and p.name != ".orvex-sync.json")
                remainder = total - on_disk
                offset = self.nginx.log_size()
                second = timed(self.driver(server, out, "--streams", streams), self.work)
                if first.field("phase") != "cancelled" or not self.ours_done(None)(second, out):
                    self.failures.append(f"B4 {name} run {r + 1}")
                sent = 0
                for line in self.nginx.log_since(offset):
                    parts = line.split(" ")
                    if len(parts) >= 3 and "/files/" in parts[0]:
                        sent += int(parts[2])
                rows.append((first, second, on_disk, remainder, sent))
                log(f"  B4 {name}: cancelled at {on_disk / total * 100:.0f}%, remainder {remainder}, "
                    f"sent {sent}, re-sent {sent - remainder}")
            in_flight = int(streams)
            self.b4_rows.append({"name": name, "streams": in_flight, "total": total, "rows": rows})
            rm(out)

    # ------------------------------------------------------------ report

    def write(self, started, load_start, elapsed):
        def loads(runs):
            lo = min(min(t.load_before, t.load_after) for t in runs)
            hi = max(max(t.load_before, t.load_after) for t in runs)
            return f"{lo:.2f}–{hi:.2f}"

        cpu = "unknown"
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
        build_type = "?"
        cache = Path(self.args.driver).resolve().parents[2] / "CMakeCache.txt"
        if cache.exists():
            m = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", cache.read_text(), re.M)
            build_type = m.group(1) if m else "?"
        tool_versions = []
        for argv in (["nginx", "-v"], ["aria2c", "--version"], ["curl", "--version"], ["openssl", "version"]):
            p = subprocess.run(argv, capture_output=True, text=True)
            tool_versions.append((p.stdout or p.stderr).splitlines()[0])

        i = self.info
        runs = self.args.runs
        L = ["# Sync benchmark results", "",
             "Written by `bench/sync/run`; every figure is from the run below. Times are wall seconds. "
             f"Each scenario ran {runs} rounds, every command once per round, so ours and the peers "
             "met the same load. Beside every time is the machine's 1-minute load average, read just "
             "before and just after each run (it includes the benchmark's own processes).", "",
             "A ratio is ours over the peer, of the medians. Its range runs from ours' fastest over "
             "the peer's slowest run to ours' slowest over the peer's fastest. When that range holds "
             "1.00 the two sets of times overlap and the ratio is inside the noise of this run: it "
             "shows no difference. A target is met or missed only when the whole range is on one side "
             "of it.", "",
             "## Machine", "",
             f"- date: {started}",
             f"- cores: {os.cpu_count()}, CPU: {cpu}",
             f"- kernel: {platform.release()}",
             f"- load average (1/5/15 min) at the start: {load_start}; at the end: {load()}",
             f"- run time: {elapsed / 60:.1f} min, scale {self.args.scale}"
             f"{' (reduced to fit a shared machine; 1 gives the full data sets)' if self.args.scale < 1 else ''}, "
             f"driver build: {build_type}",
             f"- tools: {'; '.join(tool_versions)}", "",
             "## Data", "",
             f"- D1: {i['D1']['files']} files, {i['D1']['bytes'] / 1e6:.0f} MB, 1 KiB to 256 KiB log-uniform, "
             f"{D1_MODS} mods, 3 folder levels",
             f"- D2: {i['D2']['files']} files, {i['D2']['bytes'] / 1e6:.0f} MB",
             f"- D3: {i['D3']['files']} files, {i['D3']['bytes'] / 1e6:.0f} MB, in place with their caches", ""]
        for scenario, title in (("B1", "B1 fresh D1"), ("B2", "B2 fresh D2"), ("B3", "B3 D3 unchanged")):
            res = self.commands.get(scenario)
            if not res:
                continue
            L += [f"## {title}", "",
                  "| command | s, each round in order | min / median / max | spread (max − min) / median | "
                  "1-min load over its runs | note |",
                  "|---|---|---|---|---|---|"]
            for label, ts in res.items():
                w = [t.wall for t in ts]
                note = list(self.command_notes.get((scenario, label), []))
                if label in self.engine:
                    note.append(f"engine alone {fmt_range(self.engine[label])}")
                if label in self.checks:
                    note.append(f"its checks alone {fmt_range(self.checks[label])}")
                L.append(f"| {label} | {' '.join(f'{x:.2f}' for x in w)} | {fmt_range(w)} | "
                         f"{(max(w) - min(w)) / statistics.median(w) * 100:.0f}% | {loads(ts)} | {'; '.join(note)} |")
            L.append("")
            rows = [c for c in self.comparisons if c[0] == scenario]
            if rows:
                L += ["| ours | beside | ratio of medians | range | per round (min / median / max) | reading |",
                      "|---|---|---|---|---|---|"]
                for _s, ours, peers in rows:
                    for peer in peers:
                        r = self.ratio(scenario, ours, peer)
                        L.append(f"| {ours} | {peer} | {r['median']:.2f} | {r['lo']:.2f}–{r['hi']:.2f} | "
                                 f"{fmt_range(r['rounds'])} | {self.reading(r)} |")
                L.append("")
            if scenario == "B3" and self.b3_labels:
                verify, _one, dgst = self.b3_labels
                L += ["B3's whole run beside openssl's over the same bytes, in the same rounds: ours from the "
                      "process's start to its end (TLS, the server list and the file lists included), as a "
                      "player waits for it.", "",
                      "| page cache | ours, verify: s each round | openssl dgst: s each round | "
                      "ours / openssl, medians | range | per round (min / median / max) | 1-min load | reading |",
                      "|---|---|---|---|---|---|---|---|"]
                for cache in ("warm", "cold"):
                    a, b = res[verify[cache]], res[dgst[cache]]
                    r = self.ratio("B3", verify[cache], dgst[cache])
                    L.append(f"| {cache} | {' '.join(f'{t.wall:.2f}' for t in a)} | "
                             f"{' '.join(f'{t.wall:.2f}' for t in b)} | {r['median']:.2f} | "
                             f"{r['lo']:.2f}–{r['hi']:.2f} | {fmt_range(r['rounds'])} | {loads(a + b)} | "
                             f"{self.reading(r)} |")
                L.append("")
        if self.b4_rows:
            L += ["## B4 resume after a cancel at about 50%", "",
                  "| data | cancelled at | remainder bytes | bytes sent by nginx on resume | re-sent | "
                  "allowance (one 256 KiB buffer per stream) | resume s | 1-min load before → after |",
                  "|---|---|---|---|---|---|---|---|"]
            for b in self.b4_rows:
                for first, second, on_disk, remainder, sent in b["rows"]:
                    L.append(f"| {b['name']} | {on_disk / b['total'] * 100:.0f}% | {remainder} | {sent} | "
                             f"{sent - remainder} | {b['streams'] * 256 * 1024} | {second.wall:.2f} | "
                             f"{second.load_before:.2f} → {second.load_after:.2f} |")
            L.append("")
        if self.memory:
            L += ["## Memory (peak RSS, /usr/bin/time)", "",
                  "| run | peak RSS MiB (min / median / max of runs) |", "|---|---|"]
            for label, ts in self.memory:
                L.append(f"| {label} | {fmt_range([t.rss_kib / 1024 for t in ts])} |")
            L.append("")
        L += ["## Targets", ""] + self.targets() + [""]
        if self.notes:
            L += ["## Measured along the way", ""] + [f"- {n}" for n in self.notes] + [""]
        if self.failures:
            L += ["## Failed runs", ""] + [f"- {f}" for f in self.failures] + [""]
        findings = HERE / "findings.md"
        if findings.exists():
            L += [findings.read_text().rstrip(), ""]
        (HERE / "results.md").write_text("\n".join(L))
        log(f"wrote {HERE / 'results.md'}")

    def walls(self, scenario, label, engine=False):
        """A command's seconds: the whole run's, or with engine "engine" or "checks" those the driver
        measured inside it."""
        if engine == "checks":
            return self.checks[label]
        if engine:
            return self.engine[label]
        return [t.wall for t in self.commands[scenario][label]]

    def ratio(self, scenario, ours, peer, engine=False):
        """ours over peer: of the medians, its range over the runs, and round by round."""
        a = self.walls(scenario, ours, engine)
        # A peer measured the same way inside is held against that; any other by its whole run.
        inside = (engine == "checks" and peer in self.checks) or (engine is True and peer in self.engine)
        b = self.walls(scenario, peer, engine if inside else False)
        return {"median": statistics.median(a) / statistics.median(b), "lo": min(a) / max(b),
                "hi": max(a) / min(b), "rounds": [x / y for x, y in zip(a, b)]}

    @staticmethod
    def reading(r):
        if r["hi"] < 1:
            return "ours faster in every run"
        if r["lo"] > 1:
            return "ours slower in every run"
        return "inside the noise: the times overlap"

    @staticmethod
    def against(lo, hi, limit):
        """A ratio's or a time's range held against an upper limit."""
        if hi <= limit:
            return "met in every run"
        if lo > limit:
            return "MISSED in every run"
        return "not settled: the runs fall on both sides"

    @staticmethod
    def at_least(lo, hi, limit):
        """A ratio's range held against a lower limit."""
        if lo >= limit:
            return "met in every run"
        if hi < limit:
            return "MISSED in every run"
        return "not settled: the runs fall on both sides"

    def targets(self):
        out = []
        labels = {c[1] for c in self.comparisons}

        def have(label):
            return label in labels

        def ratio_line(scenario, ours, peer, text, limit=None, engine=False, inverse=False):
            r = self.ratio(scenario, ours, peer, engine)
            med, lo, hi = r["median"], r["lo"], r["hi"]
            if inverse:  # throughput: the peer's time over ours
                med, lo, hi = 1 / med, 1 / hi, 1 / lo
            line = f"- {text}: {med:.2f}× (range {lo:.2f}–{hi:.2f})"
            if limit is not None:
                line += ", " + (self.at_least(lo, hi, limit) if inverse else self.against(lo, hi, limit))
            else:
                line += f", {self.reading(r)}"
            out.append(line)

        if have("ours, 10 streams"):
            ratio_line("B1", "ours, 10 streams", "curl --parallel-max 10",
                       "B1 at 10 streams beside curl --parallel-max 10 (which neither hashes, renames nor keeps a cache)")
            ratio_line("B1", "ours, 10 streams", "aria2c -j10 + sha-256", "B1 at 10 streams ≤ 1.0× aria2c", 1.0)
        if have("ours, 4 streams"):
            ratio_line("B2", "ours, 4 streams", "curl --parallel-max 4", "B2 at 4 streams beside curl --parallel-max 4")
            ratio_line("B2", "ours, 4 streams", "aria2c -j4 + sha-256", "B2 ≤ 1.1× aria2c", 1.1)
        files = self.info["D3"]["files"]
        for label, limit, what in (("ours, quick check (versions equal)", 0.3, "B3 quick check < 0.3 s"),
                                   ("ours, full plan through the digest cache", 1.0, "B3 full plan < 1 s")):
            if not have(label):
                continue
            e, w = self.engine[label], self.walls("B3", label)
            out.append(f"- {what} ({files} files): engine alone {fmt_range(e)} s, {self.against(min(e), max(e), limit)}; "
                       f"the whole driver run (start, TLS, server list{', manifests' if 'plan' in label else ''}) "
                       f"{fmt_range(w)} s")
        if self.b3_labels:
            verify, verify_one, dgst = self.b3_labels
            for cache in ("warm", "cold"):
                what = f"B3 verify ≤ 1.0× openssl dgst's time over the same bytes, page cache {cache}"
                ratio_line("B3", verify[cache], dgst[cache], f"{what}, whole driver run "
                           "(process start, TLS, server list and manifests included)", 1.0)
                ratio_line("B3", verify[cache], dgst[cache], f"{what}, engine alone", 1.0, engine=True)
                ratio_line("B3", verify[cache], dgst[cache], f"{what}, its checks alone", 1.0, engine="checks")
                ratio_line("B3", verify[cache], verify_one[cache],
                           f"B3 verify, page cache {cache}, beside one file at a time, its checks alone",
                           engine="checks")
        for b in self.b4_rows:
            worst = max(sent - remainder for _f, _s, _d, remainder, sent in b["rows"])
            allowed = b["streams"] * 256 * 1024
            out.append(f"- B4 {b['name']} re-sent ≤ one buffer per file in flight: worst {worst} bytes "
                       f"(allowance {allowed}), {'met' if worst <= allowed else 'MISSED'}")
        return out

    def main(self):
        started = time.strftime("%Y-%m-%d %H:%M %Z")
        load_start = load()
        t0 = time.monotonic()
        self.tls = make_certs(self.work)
        token = hashlib.sha256(os.urandom(32)).hexdigest()
        self.token_file = self.work / "token"
        write_secret(self.token_file, token)
        www, self.info = generate(self.work, self.args.scale)
        self.nginx = Nginx(self.work, www, self.tls, token)
        self.memory, self.b4_rows = [], []
        self.commands, self.comparisons, self.command_notes, self.engine, self.checks = {}, [], {}, {}, {}
        self.b3_labels = None
        try:
            self.lists = peer_lists(self.work, self.nginx.base, self.info, "D1", token)
            peer_lists(self.work, self.nginx.base, self.info, "D2", token)
            only = set(self.args.only.split(",")) if self.args.only else {"B1", "B2", "B3", "B4"}
            for name in ("B1", "B2", "B3", "B4"):
                if name in only:
                    getattr(self, name.lower())()
        finally:
            self.nginx.stop()
        self.write(started, load_start, time.monotonic() - t0)
        if self.failures:
            log("failed runs: " + ", ".join(self.failures))
            return 1
        return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--scale", type=float, default=0.5,
                    help="multiplies the file counts of D1/D3 and the file size of D2 (1 = the full sets)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", help="a comma-separated subset of B1,B2,B3,B4")
    ap.add_argument("--work", default=str(HERE / "work"))
    args = ap.parse_args()
    # A stop from outside still stops nginx on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sys.exit(Bench(args).main())


if __name__ == "__main__":
    main()
