"""examples/dask_ingest.py on a real local cluster of 2 worker processes and the real Chroma server,
against the records the `ingest` program writes of the same folder."""

import ipaddress
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

import psutil
import pytest

from dask_proxy import HoldingProxy

ROOT = Path(__file__).resolve().parents[2]
PROGRAM = ROOT / "examples" / "dask_ingest.py"
CLUSTER = Path(__file__).resolve().parent / "dask_cluster.py"
FIXTURES = ROOT / "tests" / "fixtures"
COLLECTIONS = "/api/v2/tenants/default_tenant/databases/default_database/collections"
HANG = 300  # seconds: only catches a hang


def dask_env():
    """The environment of the Dask processes (the cluster, its workers, the program). Under the
    sanitizers, Dask's extension modules (numpy, pandas, msgpack, the interpreter's asyncio...)
    leave hundreds of allocations at exit that LeakSanitizer reports, and its full unwinder, which
    would tell them from the library's, makes a cluster start take minutes: these processes keep
    AddressSanitizer's checks without its leak check, and Python's own allocator. The leak checks
    of the library and the binding are the other tests' (this process loads no Dask)."""
    env = dict(os.environ)
    if "LD_PRELOAD" in env:
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        env.pop("PYTHONMALLOC", None)
    return env


def ingest_program():
    import zanth_tessel

    build = Path(zanth_tessel.__file__).resolve().parents[2]
    for candidate in (build / "examples" / "ingest", build / "ingest"):
        if os.access(candidate, os.X_OK):
            return str(candidate)
    raise RuntimeError("no ingest program beside the module in " + str(build))


@pytest.fixture(scope="module")
def chroma_url(chroma_server):
    return chroma_server.url


@pytest.fixture(scope="module")
def tls_files(tmp_path_factory):
    """A self-signed certificate and its key, the certificate its own authority."""
    folder = tmp_path_factory.mktemp("tls")
    cert, key = folder / "cert.pem", folder / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                    str(cert), "-days", "2", "-subj", "/CN=zanth-tessel-test"], check=True, capture_output=True)
    return ["--tls-ca-file", str(cert), "--tls-cert", str(cert), "--tls-key", str(key)]


@pytest.fixture(scope="module")
def scheduler(tls_files):
    """The address of a cluster of 2 worker processes speaking TLS (the program's TLS options name
    its files), shared by the module's tests."""
    cluster = subprocess.Popen([sys.executable, str(CLUSTER), "2", "--tls", *tls_files[1::2]], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True, env=dask_env())
    try:
        address = cluster.stdout.readline().strip()
        assert address.startswith("tls://"), "the cluster did not start"
        yield address
    finally:
        cluster.stdin.close()
        assert cluster.wait(HANG) == 0


class HandCluster:
    """A scheduler and 2 workers started as `dask scheduler` and `dask worker` would be, each a
    process of its own (no nanny), on the loopback; `worker_ttl` is the scheduler's."""

    def __init__(self, folder, worker_ttl, worker_prefix=()):
        env = dask_env()
        env["DASK_DISTRIBUTED__SCHEDULER__WORKER_TTL"] = worker_ttl
        address_file = folder / "scheduler.json"
        self.scheduler = subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
             "--dashboard-address", "127.0.0.1:0", "--scheduler-file", str(address_file)],
            stderr=subprocess.DEVNULL, env=env)
        self.workers = []
        deadline = time.monotonic() + HANG
        self.address = None
        while self.address is None:  # written once it listens, and not at once: read it whole
            assert self.scheduler.poll() is None and time.monotonic() < deadline, "the scheduler did not start"
            try:
                self.address = json.loads(address_file.read_text())["address"]
            except (FileNotFoundError, ValueError, KeyError):
                time.sleep(0.05)
        self.workers = [subprocess.Popen(
            [*worker_prefix, sys.executable, "-m", "distributed.cli.dask_worker", self.address, "--no-nanny", "--nthreads", "1",
             "--host", "127.0.0.1", "--dashboard-address", "127.0.0.1:0"], stderr=subprocess.DEVNULL, env=env)
            for _ in range(2)]

    def close(self):
        for process in [self.scheduler, *self.workers]:
            process.kill()
            process.wait()


@pytest.fixture
def hand_cluster(tmp_path):
    cluster = HandCluster(tmp_path, "6s")
    yield cluster
    cluster.close()


def add_pages(folder):
    """Files whose loading needs more than their extension: a documentation page with its
    navigation, a page in ISO-8859-2 that says so in its <meta>, a PDF without its extension."""
    (folder / "guide.html").write_text(
        "<html><body><nav><a href='/'>Home</a><a href='/api'>API</a></nav>"
        "<div class='sphinxsidebar'><h3>Contents</h3><ul><li>Install</li></ul></div>"
        "<main><h1>Install</h1><p>Run the installer, then restart the service.</p></main></body></html>")
    (folder / "polish.htm").write_bytes(
        "<html><head><meta charset='iso-8859-2'><title>Zażółć</title></head>"
        "<body><h1>Zażółć gęślą jaźń</h1><p>Pchnąć w tę łódź jeża.</p></body></html>".encode("iso-8859-2"))
    shutil.copy(ROOT / "examples" / "sample" / "report.pdf", folder / "report-copy")


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """A few files of each kind ingest routes, one that fails to load, and one long enough that
    its chunks take three write batches."""
    folder = tmp_path_factory.mktemp("sources")
    for path in sorted((FIXTURES / "ingest").iterdir()):
        shutil.copy(path, folder / path.name)
    shutil.copy(ROOT / "examples" / "sample" / "report.pdf", folder / "report.pdf")
    for name in ("sample.docx", "sample.pptx", "sample.xlsx"):
        shutil.copy(FIXTURES / "office" / name, folder / name)
    (folder / "broken.pdf").write_bytes(b"%PDF-1.7\nthis is no PDF body\n")
    add_pages(folder)
    shutil.copy(FIXTURES / "office" / "sample.docx", folder / "memo")  # sniffed: no extension
    paragraph = " ".join("line %d of a long note about retrieval and chunks." % i for i in range(30))
    (folder / "long.txt").write_text("\n\n".join(paragraph for _ in range(160)))
    return folder


def run_program(args):
    return subprocess.run([sys.executable, str(PROGRAM), *args], capture_output=True, text=True, timeout=HANG,
                          env=dask_env())


def start_program(args, **kwargs):
    return subprocess.Popen([sys.executable, str(PROGRAM), *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=dask_env(), **kwargs)


def stop(program):
    """A program a failed test left running goes, with what it started."""
    if program is not None and program.poll() is None:
        for child in psutil.Process(program.pid).children(recursive=True):
            child.kill()
        program.kill()
        program.wait()


def process_sending(peer, port):
    """The process (a worker) whose connection from `peer` goes to `port` on this machine."""
    for process in psutil.process_iter():
        try:
            if any(c.laddr and c.raddr and (c.laddr.port, c.raddr.port) == (peer[1], port)
                   for c in process.connections(kind="tcp")):
                return process
        except (psutil.NoSuchProcess, psutil.AccessDenied):
            continue
    raise AssertionError("no process sends from port %d" % peer[1])


def collection_records(chroma_url, name):
    """Every record of the collection, as a plain Chroma query sees them: (id, document, metadata)."""
    request = urllib.request.Request(
        chroma_url + COLLECTIONS, data=json.dumps({"name": name, "get_or_create": True}).encode(),
        headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request) as reply:
        identifier = json.load(reply)["id"]
    request = urllib.request.Request(
        chroma_url + COLLECTIONS + "/" + identifier + "/get",
        data=json.dumps({"include": ["documents", "metadatas"], "limit": 100000}).encode(),
        headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request) as reply:
        got = json.load(reply)
    return list(zip(got["ids"], got["documents"], got["metadatas"]))


def files_of(records):
    """Per file id, its chunks as {chunk_id: (text, metadata without the store's own keys)}, after
    checking that the file has one version: one run, each chunk once."""
    files = {}
    runs = {}
    for _, document, metadata in records:
        if metadata.get("zt_kind") == "head":
            continue
        file_id = metadata["file_id"]
        runs.setdefault(file_id, set()).add(metadata.get("zt_run_id"))
        kept = {k: v for k, v in metadata.items() if not k.startswith("zt_") and k != "loaded_datetime"}
        chunks = files.setdefault(file_id, {})
        assert metadata["chunk_id"] not in chunks, "chunk stored twice: " + metadata["chunk_id"]
        chunks[metadata["chunk_id"]] = (document, kept)
    for file_id, seen in runs.items():
        assert len(seen) == 1, "%s has records of %d runs" % (file_id, len(seen))
    return files


def closing_line(stderr):
    ours = [line for line in stderr.splitlines() if line.startswith(("dask_ingest: ", "ingest: "))]
    return ours[-1].split(": ", 1)[1]


@pytest.fixture(scope="module")
def ingest_records(folder, chroma_url):
    result = subprocess.run([ingest_program(), str(folder), "--index", chroma_url + "/by-ingest"],
                            capture_output=True, text=True, timeout=HANG)
    assert result.returncode == 1, result.stderr  # broken.pdf
    return files_of(collection_records(chroma_url, "by-ingest")), result.stderr


def test_folder_gives_ingests_records_and_one_error_per_failed_file(scheduler, tls_files, folder, chroma_url,
                                                                   ingest_records):
    expected, ingest_stderr = ingest_records
    result = run_program([str(folder), "--index", chroma_url + "/by-dask", "--scheduler", scheduler, *tls_files])
    assert result.returncode == 1, result.stderr
    errors = [line for line in result.stderr.splitlines() if line.startswith("dask_ingest: error: ")]
    assert len(errors) == 1 and str(folder / "broken.pdf") in errors[0], result.stderr
    assert closing_line(result.stderr) == closing_line(ingest_stderr)
    assert closing_line(result.stderr).endswith(", 1 failed")
    got = files_of(collection_records(chroma_url, "by-dask"))
    assert sorted(got) == sorted(expected)
    for file_id in expected:
        assert got[file_id] == expected[file_id], file_id


def test_worker_killed_mid_file_leaves_each_file_whole_and_once(scheduler, tls_files, folder, chroma_url,
                                                               ingest_records):
    expected, _ = ingest_records
    long_id = str((folder / "long.txt").resolve())
    assert len(expected[long_id]) > 100  # two write batches
    proxy, program = HoldingProxy(chroma_url), None
    try:
        proxy.hold_write(json.dumps(long_id)[1:-1], nth=2)  # its first batch is stored, the second held
        program = start_program([str(folder), "--index", proxy.url + "/killed", "--scheduler", scheduler, *tls_files])
        assert proxy.held.wait(HANG)
        lost = [m for _, _, m in collection_records(chroma_url, "killed") if m["file_id"] == long_id]
        assert lost and not any(m.get("zt_complete") for m in lost)  # the first batch of an unfinished run
        process_sending(proxy.held_peer, proxy.port).kill()  # SIGKILL, mid-file
        proxy.release()
        _, stderr = program.communicate(timeout=HANG)
    finally:
        proxy.close()
        stop(program)
    assert program.returncode == 1, stderr  # broken.pdf alone
    assert closing_line(stderr).endswith(", 1 failed"), stderr
    assert files_of(collection_records(chroma_url, "killed")) == expected


def bound_sockets(processes):
    """The inet sockets the processes listen on or have bound without a peer: (address, port, pid)."""
    found = []
    for process in processes:
        for c in process.connections(kind="inet"):
            if c.status == psutil.CONN_LISTEN or not c.raddr:
                found.append((c.laddr.ip, c.laddr.port, process.pid))
    return found


def test_ctrl_c_ends_the_run_its_cluster_and_workers(tmp_path, chroma_url):
    """A local cluster listens on the loopback alone, and Ctrl-C takes it down with its workers."""
    (tmp_path / "a.txt").write_text("first note\n\nabout chunks")
    (tmp_path / "b.txt").write_text("second note\n\nabout stores")
    proxy, program = HoldingProxy(chroma_url), None
    try:
        proxy.hold_write("a.txt", nth=1)
        program = start_program([str(tmp_path), "--index", proxy.url + "/interrupted", "--workers", "2"],
                                start_new_session=True)
        assert proxy.held.wait(HANG)
        started = psutil.Process(program.pid).children(recursive=True)
        assert len(started) >= 2  # the worker processes
        sockets = bound_sockets([psutil.Process(program.pid), *started])
        assert len(sockets) >= 4  # the scheduler's, and each worker's
        assert [s for s in sockets if not ipaddress.ip_address(s[0]).is_loopback] == []
        os.killpg(program.pid, signal.SIGINT)  # as a terminal's Ctrl-C: the whole group
        _, stderr = program.communicate(timeout=HANG)
    finally:
        proxy.close()
        stop(program)
    assert program.returncode == 130, stderr
    assert "dask_ingest: interrupted" in stderr
    _, alive = psutil.wait_procs(started, timeout=60)
    assert alive == []


def test_worker_that_hangs_past_the_ttl_loses_its_file_to_another(hand_cluster, folder, chroma_url, ingest_records):
    expected, _ = ingest_records
    long_id = str((folder / "long.txt").resolve())
    proxy, program, hung = HoldingProxy(chroma_url), None, None
    try:
        proxy.hold_write(json.dumps(long_id)[1:-1], nth=2)
        program = start_program([str(folder), "--index", proxy.url + "/hung", "--scheduler", hand_cluster.address])
        assert proxy.held.wait(HANG)
        hung = process_sending(proxy.held_peer, proxy.port)
        hung.suspend()  # SIGSTOP: no heartbeat from here on; the scheduler gives its file to the other
        _, stderr = program.communicate(timeout=HANG)
    finally:
        if hung is not None:
            hung.kill()  # never resumed: a late write of its lost run is the kill test's case
        proxy.close()
        stop(program)
    assert program.returncode == 1, stderr  # broken.pdf alone
    assert closing_line(stderr).endswith(", 1 failed"), stderr
    assert files_of(collection_records(chroma_url, "hung")) == expected


def test_lost_scheduler_is_one_line_and_unknown_files_are_not_failed(hand_cluster, folder, chroma_url):
    long_id = str((folder / "long.txt").resolve())
    proxy, program = HoldingProxy(chroma_url), None
    try:
        proxy.hold_write(json.dumps(long_id)[1:-1], nth=1)
        program = start_program([str(folder), "--index", proxy.url + "/lost", "--scheduler", hand_cluster.address])
        assert proxy.held.wait(HANG)
        hand_cluster.scheduler.kill()
        _, stderr = program.communicate(timeout=HANG)
    finally:
        proxy.close()
        stop(program)
    assert program.returncode == 1, stderr
    ours = [line for line in stderr.splitlines() if line.startswith("dask_ingest: ")]
    assert "Traceback" not in stderr and not any(": error: " + str(folder) in line for line in ours), stderr
    last = ours[-1]
    prefix = "dask_ingest: error: lost the Dask scheduler at %s: " % hand_cluster.address
    assert last.startswith(prefix), stderr
    counts = last[len(prefix):].split(" ")  # "S of N files stored, [F failed, ]U not known"
    stored, total, unknown = int(counts[0]), int(counts[2]), int(counts[-3])
    assert total == len(list(folder.iterdir())) and unknown >= 1 and stored + unknown <= total, last


def hidden_from(folder):
    """A command prefix that runs a program in a mount namespace of its own where `folder` is an
    empty file system; None where this machine gives no such namespace."""
    prefix = ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
              'mount -t tmpfs hidden "$0" && exec "$@"', str(folder)]
    try:
        seen = subprocess.run([*prefix, "ls", "-A", str(folder)], capture_output=True, text=True, timeout=60,
                              env=dask_env())
    except FileNotFoundError:
        return None
    return prefix if seen.returncode == 0 and seen.stdout == "" else None


def test_workers_that_cannot_see_the_sources_index_the_files_the_client_sends(tmp_path, folder, chroma_url,
                                                                            ingest_records):
    prefix = hidden_from(folder)
    if prefix is None:
        pytest.skip("no mount namespace to hide the sources from the workers")
    expected, ingest_stderr = ingest_records
    cluster = HandCluster(tmp_path, "300s", worker_prefix=prefix)
    try:
        unseen = run_program([str(folder), "--index", chroma_url + "/unseen", "--scheduler", cluster.address])
        result = run_program([str(folder), "--index", chroma_url + "/sent", "--scheduler", cluster.address,
                              "--send-files"])
    finally:
        cluster.close()
    files = len(list(folder.iterdir()))
    assert closing_line(unseen.stderr).endswith(", %d failed" % files), unseen.stderr  # none seen by the workers
    assert result.returncode == 1, result.stderr  # broken.pdf
    assert closing_line(result.stderr) == closing_line(ingest_stderr)
    assert files_of(collection_records(chroma_url, "sent")) == expected


LOADS = """
import json, sys
sys.path.insert(0, sys.argv[1])
import dask_ingest
shop = dask_ingest.Workshop(dask_ingest.Worksite({"stage": "load"}))
out = []
for path in sys.argv[2:]:
    try:
        out.append({"elements": shop.load(path, {})})
    except Exception as e:
        out.append({"error": str(e)})
json.dump(out, sys.stdout)
"""


def test_both_programs_load_every_fixture_alike(tmp_path):
    """The Dask workers' routing against ingest's, file by file: the same loader (so the same
    elements) or a failure in both."""
    add_pages(tmp_path)
    paths = sorted(str(p) for p in FIXTURES.rglob("*") if p.is_file() and not p.name.startswith("."))
    paths += sorted(str(p) for p in tmp_path.iterdir())
    ingest = subprocess.run([ingest_program(), *paths, "--stage", "load"], capture_output=True, text=True,
                            timeout=HANG)
    failed = {path for path in paths if any(line.startswith("ingest: error: ") and path in line
                                            for line in ingest.stderr.splitlines())}
    decoder, text, at, by_ingest = json.JSONDecoder(), ingest.stdout, 0, {}
    for path in paths:
        if path in failed:
            continue
        while text[at].isspace():
            at += 1
        by_ingest[path], at = decoder.raw_decode(text, at)
    dask = subprocess.run([sys.executable, "-c", LOADS, str(PROGRAM.parent), *paths], capture_output=True,
                          text=True, timeout=HANG, env=dask_env())
    assert dask.returncode == 0, dask.stderr
    by_dask = dict(zip(paths, json.loads(dask.stdout)))
    assert 4 <= len(failed) < len(paths) // 4
    assert sorted(p for p, got in by_dask.items() if "error" in got) == sorted(failed)
    for path, elements in by_ingest.items():
        assert without_load_time(by_dask[path]["elements"]) == without_load_time(elements), path


def without_load_time(elements):
    return [dict(e, metadata={k: v for k, v in e.get("metadata", {}).items() if k != "loaded_datetime"})
            for e in elements]
