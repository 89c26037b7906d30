#!/usr/bin/python3
"""dask_ingest: ingest's main job spread over a Dask cluster, in tasks of many files.

  dask_ingest.py SOURCE... [--index URL] [--workers N [--threads T] [--host ADDRESS] | --scheduler ADDRESS]
      [--tls-ca-file FILE --tls-cert FILE [--tls-key FILE]] [--send-files] [--stage load|parse|chunk]

Each SOURCE is a file, a folder (walked as ingest walks it: sorted, hidden names left out) or an
http(s) URL. The files go to the workers in tasks of neighbouring files; a worker routes, loads,
parses and chunks each through the zanth_tessel module, with the library's routing as ingest uses
it, several files at once on its threads, and with --index writes their chunks to the Chroma
server at URL itself (http://HOST:PORT[/COLLECTION], collection "zanth_tessel" when none is named,
embedded by the built-in 256-dimension hashing embedder, under the file id ingest uses: the
absolute path, or the URL), the writes of all the files it holds joined into shared requests. The
client only gathers each file's counts and error, never its chunks.

Without --scheduler a local cluster of N worker processes (1 by default) of T threads each
(the cores shared among them) is started and stopped with the run, listening on 127.0.0.1 alone
(or the address of --host; its HTTP servers always on 127.0.0.1); with it the run joins a running
Dask scheduler, whose workers need the zanth_tessel module and the sources at the same paths, or
--send-files, with which the client sends each file's bytes with its task (files up to 64 MiB).
The TLS options make every connection of the run TLS with these files; without them Dask's own
configuration holds. A status line goes to standard error every few seconds; a failed file is one
error line naming it; the run closes with "N files: E elements, C chunks, F failed" and exits 1
when a file failed (2 for a bad command line, 130 on Ctrl-C, which stops the cluster it started
and its workers). A lost scheduler is one line with the files stored and those whose outcome is
not known, and exit 1.
"""

from __future__ import annotations

import argparse
import asyncio
import hashlib
import json
import logging
import math
import os
import signal
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from typing import TYPE_CHECKING, Any, NotRequired, Optional, TypedDict, cast

if TYPE_CHECKING:
    from concurrent.futures import Future

    from distributed import Client, LocalCluster
    from distributed import Future as DaskFuture
    from distributed.security import Security
    from distributed.worker import Worker
    from zanth_tessel.indexer.vector import VectorDBIndexer
    from zanth_tessel.loader.base_loader import BaseLoader
    from zanth_tessel.parser.base_parser import BaseParser

PROGRAM = "dask_ingest"
PLUGIN_NAME = "zanth-tessel-ingest"
STAGES = ("load", "parse", "chunk")
DEFAULT_COLLECTION = "zanth_tessel"
# Files written to the store at once by one worker process, and the chunks they may hold beyond the
# first: as one ingest process, whose writes share the store's requests.
STORE_FILES = 256
STORE_CHUNKS = 16384
# Tasks: about this many for each thread of the cluster, of at most TASK_FILES files; a URL counts
# as this many bytes.
TASKS_PER_THREAD = 4
TASK_FILES = 256
URL_SIZE = 1 << 20
# --send-files: the largest file the client sends, the bytes of a task, the bytes of the tasks it
# has sent and that have not finished.
SEND_LIMIT = 64 << 20
SEND_TASK_BYTES = 16 << 20
SEND_IN_FLIGHT = 256 << 20
DEFAULT_WORKERS = 1  # processes of a local cluster: one, as one ingest process, a thread a core
STATUS_INTERVAL = 5.0  # seconds between status lines when standard error is not a terminal
LOOPBACK = "127.0.0.1"
CLOSE_TIMEOUT = 20  # seconds: a client whose scheduler is gone does not wait for it longer
COLLECTIONS_PATH = "/api/v2/tenants/default_tenant/databases/default_database/collections"


class Item(TypedDict):
    """One file or URL of the run, as its task carries it."""

    label: str  # how the lines name it: the path given, or the URL without user info and query
    path: str  # where a worker reads it: the path, or the URL
    url: bool
    file_id: str
    data: NotRequired[bytes]  # --send-files: the file's bytes


class Result(TypedDict):
    """One file's outcome, all the client gathers of it."""

    label: str
    elements: int
    chunks: int
    error: Optional[str]


Chunks = list[Any]  # the chunker's records of one file


def is_url(source: str) -> bool:
    return source.startswith(("http://", "https://"))


def redact_url(url: str) -> str:
    """The URL without user info, query and fragment, as the library names URLs in messages."""
    parts = urllib.parse.urlsplit(url)
    host = parts.netloc.rpartition("@")[2]
    return urllib.parse.urlunsplit((parts.scheme, host, parts.path, "", ""))


def url_file_id(url: str) -> str:
    """ingest's file id of a URL: the address without user info, its query shown by a digest."""
    file_id = redact_url(url)
    query = urllib.parse.urlsplit(url).query
    if query:
        file_id += "?sha256=" + hashlib.sha256(query.encode()).hexdigest()[:16]
    return file_id


def walk(folder: str) -> list[str]:
    """The files below `folder`, sorted by path; hidden files and folders left out."""
    files: list[str] = []
    for root, folders, names in os.walk(folder):
        folders[:] = [name for name in folders if not name.startswith(".")]
        files.extend(os.path.join(root, name) for name in names if not name.startswith("."))
    return sorted(files)


def expand_sources(sources: list[str]) -> tuple[list[Item], bool]:
    """One item per file or URL, in the order given; whether a folder was walked."""
    items: list[Item] = []
    folders = False
    for source in sources:
        if is_url(source):
            items.append({"label": redact_url(source), "path": source, "url": True, "file_id": url_file_id(source)})
            continue
        paths = [source]
        if os.path.isdir(source):
            folders = True
            paths = walk(source)
        for path in paths:
            file_id = os.path.realpath(os.path.abspath(path))
            items.append({"label": path, "path": path, "url": False, "file_id": file_id})
    return items, folders


def index_target(url: str) -> tuple[str, str]:
    """Chroma's base URL and the collection named after it."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme not in ("http", "https") or not parts.netloc:
        raise ValueError("--index: Only http and https URLs are allowed: " + redact_url(url))
    collection = parts.path.strip("/") or DEFAULT_COLLECTION
    return urllib.parse.urlunsplit((parts.scheme, parts.netloc, "", "", "")), collection


def one_line(text: object) -> str:
    line = " ".join(str(text).splitlines())
    return line[:200] + "..." if len(line) > 200 else line


def check_store(base: str, collection: str) -> None:
    """One heartbeat and the collection made before any file: a missing server is one line."""
    try:
        with urllib.request.urlopen(base + "/api/v2/heartbeat", timeout=10) as reply:
            if b"heartbeat" not in reply.read():
                raise RuntimeError("--index: the server at " + redact_url(base) + " is not a Chroma server")
        request = urllib.request.Request(
            base + COLLECTIONS_PATH,
            data=json.dumps({"name": collection, "get_or_create": True}).encode(),
            headers={"Content-Type": "application/json"},
        )
        with urllib.request.urlopen(request, timeout=30):
            pass
    except urllib.error.HTTPError as e:
        raise RuntimeError(
            "--index: Chroma refused the collection '%s' at %s (HTTP %d: %s)"
            % (collection, redact_url(base), e.code, one_line(e.read().decode(errors="replace")))
        ) from None
    except (OSError, ValueError) as e:
        raise RuntimeError("--index: no Chroma server answers at %s (%s)" % (redact_url(base), one_line(e))) from None


def store_answers(base: str) -> bool:
    try:
        with urllib.request.urlopen(base + "/api/v2/heartbeat", timeout=10) as reply:
            status: int = reply.status
            return status == 200
    except OSError:
        return False


# ---------------------------------------------------------------------------------------------
# Worker side: everything below runs in the worker processes.


def naming(label: str, message: object) -> str:
    text = " ".join(str(message).splitlines())
    return text if label in text else label + ": " + text


class Workshop:
    """One stage thread's loaders, parsers and chunker, each made at its first use and kept for
    every later file. Routing is the library's: the loader registry picks each file's loader as
    ingest does (sniffing a PDF or an office file without its extension included), the parser
    registry its parser; a page file (.html, .htm) goes to the page loader by its extension, as
    ingest takes it, and every page loses the documentation navigation ingest leaves out."""

    def __init__(self, site: Worksite) -> None:
        from zanth_tessel.chunker.structured_element import StructuredElementChunker
        from zanth_tessel.loader.html.html_file_loader import HTMLFileLoader
        from zanth_tessel.loader.html.utils.documentation_navigation import DocumentationNavigation

        self.site = site
        self.chunker = StructuredElementChunker()
        self.page_loader = HTMLFileLoader()
        self.navigation = DocumentationNavigation()
        self.loaders: dict[str, BaseLoader] = {}
        self.parsers: dict[str, BaseParser] = {}

    def loader(self, path: str) -> tuple[BaseLoader, bool]:
        """The loader for `path` and whether it is the page loader; ValueError with ingest's reason
        for a file without one."""
        if os.path.splitext(path)[1].lower() in (".html", ".htm"):
            return self.page_loader, True
        route = self.site.loader_registry.route(path)
        if route.extension:  # named without its extension: loaded through a link that has it
            return self.site.loader_registry.loader_for(path), False
        if route.loader == "HTMLFileLoader":  # a page record
            return self.page_loader, True
        if route.loader not in self.loaders:
            self.loaders[route.loader] = self.site.loader_registry.make_loader(route.loader)
        return self.loaders[route.loader], False

    def load(self, path: str, kwargs: dict[str, Any]) -> Any:
        """The elements of the file at `path`, loaded by its loader."""
        loader, page = self.loader(path)
        if page:
            kwargs = dict(kwargs, removed_components=self.navigation)
        return loader.load(path, **kwargs)

    def parser(self, elements: Any) -> Optional[BaseParser]:
        # The first element's source type decides, so only that one is handed over.
        name = self.site.parser_registry.routed_parser(elements[:1])
        if not name:
            return None
        if name not in self.parsers:
            self.parsers[name] = self.site.parser_registry.make_parser(name)
        return self.parsers[name]

    def run(self, item: Item) -> tuple[Result, Optional[Chunks]]:
        """The stages for one file: its result (counts, error) and its chunks (None after a failure
        or before the chunk stage). Never raises: a failure is the result's error."""
        result: Result = {"label": item["label"], "elements": 0, "chunks": 0, "error": None}
        try:
            if not item["url"] and "data" not in item:
                return result, self.stages(item, item["path"], {}, result)
            with tempfile.TemporaryDirectory(prefix="dask-ingest-") as downloads:  # the file's copy
                path, kwargs = self.fetch(item, downloads)
                return result, self.stages(item, path, kwargs, result)
        except Exception as e:  # one file's failure is its error line; the others go on
            result["error"] = naming(item["label"], e)
            return result, None

    @staticmethod
    def fetch(item: Item, downloads: str) -> tuple[str, dict[str, Any]]:
        """The local copy in `downloads` of a URL or of a file sent with its task, and the load's
        options for it."""
        if "data" in item:
            path = os.path.join(downloads, os.path.basename(item["path"]))
            with open(path, "wb") as copy:  # under its own name, which is all its elements name
                copy.write(item["data"])
            return path, {}
        from zanth_tessel.downloader import DirectFileURLDownloader

        paths = DirectFileURLDownloader().download(item["path"], downloads)
        if not paths:
            raise ValueError("nothing was downloaded")
        return paths[0], {"original_source": redact_url(item["path"])}

    def stages(self, item: Item, path: str, kwargs: dict[str, Any], result: Result) -> Optional[Chunks]:
        from zanth_tessel.chunker.structured_element.page_keys import enrich_with_page_keys

        elements = self.load(path, kwargs)
        result["elements"] = len(elements)
        if self.site.stage == "load":
            return None
        parser = self.parser(elements) if elements else None
        if parser is not None:
            elements = parser.parse(elements)
        if self.site.stage == "parse":
            return None
        chunks: Chunks = self.chunker.chunk(elements, file_id=item["file_id"], enrich_chunk=enrich_with_page_keys)
        result["chunks"] = len(chunks)
        return chunks


def make_indexer(base: str, collection: str) -> tuple[VectorDBIndexer, dict[str, Any]]:
    """The vector indexer on Chroma with the local hashing embedder, and its per-call options."""
    from zanth_tessel.indexer.vector import VectorDBIndexer
    from zanth_tessel.indexer.vector.vector_db_indexer import DEFAULT_EM_INVOKER_MAP
    from zanth_tessel.zanth_inference.em_invoker import LocalEMInvoker

    providers = dict(DEFAULT_EM_INVOKER_MAP)
    providers["local"] = LocalEMInvoker
    options = {
        "vectorizer_kwargs": {"model": "local/hashing", "dimensions": 256},
        "db_engine": "chroma",
        "db_config": {"collection_name": collection, "url": base},
        "show_progress": False,
    }
    return VectorDBIndexer(em_invoker_map=providers), options


class StoreSlots:
    """The files being written to the store at once: at most `files`, and beyond the first at most
    `chunks` chunks, so that many large files do not all wait in memory."""

    def __init__(self, files: int, chunks: int) -> None:
        self.limit_files, self.limit_chunks = files, chunks
        self.files = self.chunks = 0
        self.freed = threading.Condition()

    def acquire(self, chunks: int) -> None:
        with self.freed:
            self.freed.wait_for(lambda: self.files == 0 or (
                self.files < self.limit_files and self.chunks + chunks <= self.limit_chunks))
            self.files += 1
            self.chunks += chunks

    def release(self, chunks: int) -> None:
        with self.freed:
            self.files -= 1
            self.chunks -= chunks
            self.freed.notify_all()


class Worksite:
    """One worker process's part of the run, as one ingest process does it: its tasks' stages on
    the worker's threads (several library calls in flight, each releasing the GIL), each with a
    Workshop taken from the process's own (so each is made once, whichever thread runs it), and
    the files in flight to the store written by threads of their own through one indexer, so that
    the store's write and read combiners join the requests of every file the process holds. A
    task whose stages are done leaves the worker's thread to the next task while its writes finish."""

    def __init__(self, options: dict[str, Any]) -> None:
        import queue
        from concurrent.futures import ThreadPoolExecutor

        from zanth_tessel.registry import LoaderRegistry, ParserRegistry

        self.stage: str = options["stage"]
        self.loader_registry, self.parser_registry = LoaderRegistry(), ParserRegistry()
        self.workshops: queue.SimpleQueue[Workshop] = queue.SimpleQueue()
        self.indexer: Optional[VectorDBIndexer] = None
        if options.get("index"):
            self.indexer, self.index_options = make_indexer(*options["index"])
            self.stores = ThreadPoolExecutor(STORE_FILES, thread_name_prefix="zt-store")
            self.slots = StoreSlots(STORE_FILES, STORE_CHUNKS)

    def run(self, items: list[Item]) -> list[Result]:
        """A task: the results of its files, in order."""
        import queue

        from distributed import secede

        try:
            workshop = self.workshops.get_nowait()
        except queue.Empty:
            workshop = Workshop(self)
        results: list[Result | Future[Result]] = []
        try:
            for item in items:
                result, chunks = workshop.run(item)
                if chunks is not None and self.indexer is not None:
                    self.slots.acquire(len(chunks))
                    results.append(self.stores.submit(self.store, self.indexer, item, result, chunks))
                else:
                    results.append(result)
        finally:
            self.workshops.put(workshop)
        if any(not isinstance(result, dict) for result in results):
            secede()  # only the writes are left: the worker's thread goes to the next task
        return [result if isinstance(result, dict) else result.result() for result in results]

    def store(self, indexer: VectorDBIndexer, item: Item, result: Result, chunks: Chunks) -> Result:
        try:
            reply = indexer.index_file_chunks(chunks, item["file_id"], **self.index_options)
            if not reply["success"]:
                result["error"] = naming(item["label"], "indexing failed: " + reply["error_message"])
        except Exception as e:
            result["error"] = naming(item["label"], e)
        finally:
            self.slots.release(len(chunks))
        return result

    def close(self) -> None:
        if self.indexer is not None:
            self.stores.shutdown(wait=False, cancel_futures=True)


class IngestPlugin:
    """Gives every worker process its Worksite, made once: a Dask worker plugin (Dask calls its
    setup and teardown; no base class is needed, so this module loads without Dask)."""

    name = PLUGIN_NAME

    def __init__(self, options: dict[str, Any]) -> None:
        self.options = options

    def setup(self, worker: Worker) -> None:
        import zanth_tessel  # noqa: F401  a worker without the module fails here, once

        if self.options["own_cluster"] and threading.current_thread() is threading.main_thread():
            # A terminal's Ctrl-C reaches the whole process group: the client stops this
            # worker with its cluster, without a traceback of each worker dying of the signal.
            signal.signal(signal.SIGINT, signal.SIG_IGN)
        self.site = Worksite(self.options)

    def teardown(self, worker: Worker) -> None:
        self.site.close()


def ingest_files(items: list[Item]) -> list[Result]:
    """One task: the counts and error of each of its files."""
    from distributed import get_worker

    return cast(IngestPlugin, get_worker().plugins[PLUGIN_NAME]).site.run(items)


# ---------------------------------------------------------------------------------------------
# Client side.


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Runs ingest's stages on the files in tasks of a Dask cluster.",
    )
    parser.add_argument("sources", nargs="+", metavar="SOURCE", help="a file, a folder or an http(s) URL")
    parser.add_argument("--index", metavar="URL", help="the Chroma server (http://HOST:PORT[/COLLECTION])")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, metavar="N",
                       help="worker processes of the local cluster (default %d)" % DEFAULT_WORKERS)
    parser.add_argument("--threads", type=int, metavar="T",
                        help="stage threads of each worker of the local cluster (default: its cores / N)")
    where.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler (tcp:// or tls://HOST:PORT)")
    parser.add_argument("--host", metavar="ADDRESS", default=LOOPBACK,
                        help="the address the local cluster's scheduler and workers listen on (default %s)" % LOOPBACK)
    parser.add_argument("--tls-ca-file", metavar="FILE", help="with --tls-cert: TLS between every part of the cluster")
    parser.add_argument("--tls-cert", metavar="FILE", help="the certificate (PEM) of this client and of a local cluster")
    parser.add_argument("--tls-key", metavar="FILE", help="its key, when the certificate file does not hold it")
    parser.add_argument("--send-files", action="store_true",
                        help="the client reads each file and sends its bytes with its task, for workers that "
                             "cannot read the sources (files up to %d MiB)" % (SEND_LIMIT >> 20))
    parser.add_argument("--stage", choices=STAGES, default="chunk")
    options = parser.parse_args(argv)
    if options.workers is not None and options.workers < 1:
        parser.error("--workers needs at least 1")
    if options.threads is not None and options.threads < 1:
        parser.error("--threads needs at least 1")
    if options.scheduler and options.threads:
        parser.error("--threads is for a local cluster; a worker started by hand takes --nthreads")
    if options.scheduler and options.host != LOOPBACK:
        parser.error("--host is the address of a local cluster; with --scheduler the scheduler has its own")
    if bool(options.tls_ca_file) != bool(options.tls_cert) or (options.tls_key and not options.tls_cert):
        parser.error("TLS needs both --tls-ca-file and --tls-cert (and --tls-key when the key is a file of its own)")
    for name in ("tls_ca_file", "tls_cert", "tls_key"):
        path = getattr(options, name)
        if path and not os.path.isfile(path):
            parser.error("--%s: no such file: %s" % (name.replace("_", "-"), path))
    if options.index and options.stage != "chunk":
        parser.error("--index writes chunks, so it needs --stage chunk (got --stage %s)" % options.stage)
    if options.index:
        try:
            options.target = index_target(options.index)
        except ValueError as e:
            parser.error(str(e))
    return options


def security_of(options: argparse.Namespace) -> Security:
    """Dask's security settings: TLS with the given files for every connection the run makes (this
    client, and the scheduler and workers of a local cluster), else Dask's own configuration
    (`distributed.comm.tls.*` and `require-encryption` in its files or DASK_* variables)."""
    from distributed.security import Security

    if not options.tls_cert:
        return Security()
    cert, key = options.tls_cert, options.tls_key
    return Security(require_encryption=True, tls_ca_file=options.tls_ca_file,
                    tls_client_cert=cert, tls_client_key=key, tls_scheduler_cert=cert, tls_scheduler_key=key,
                    tls_worker_cert=cert, tls_worker_key=key)


def local_cluster(options: argparse.Namespace, workers: int, threads: int, security: Security) -> LocalCluster:
    """A cluster on this machine whose scheduler, nannies and workers listen on `options.host`
    only, and whose HTTP servers (metrics, info pages with logs and call stacks) on the loopback
    only, whatever the host: Dask would open those on every interface even without a dashboard."""
    import dask
    from distributed import LocalCluster

    # Every worker, a restarted one too, is forked from the fork server main() started first. The
    # workers' sampling profiler feeds only the dashboard's profile page: off, its samples every
    # 10 ms leave the GIL to the stages.
    dask.config.set({"distributed.worker.multiprocessing-method": "forkserver",
                     "distributed.worker.profile.enabled": False})
    return LocalCluster(n_workers=workers, threads_per_worker=threads, processes=True, host=options.host,
                        scheduler_port=0, protocol="tls://" if security.require_encryption else "tcp://",
                        security=security, dashboard_address=LOOPBACK + ":0",
                        worker_dashboard_address=LOOPBACK + ":0")


def start_fork_server() -> None:
    """Starts the process the local cluster's workers are forked from (Dask's "forkserver"), with
    the modules every worker needs loaded: Dask, pandas (whose version every Dask process reports
    when it connects) and the library, which starts no thread until it is used. So no worker starts
    an interpreter and imports these again (0.7 s of a core each), and each is forked from a
    process of one thread, which a fork copies whole: this client's own threads (Dask's event
    loop, process watchers) could hold a lock at the moment of a fork from it, which the child
    would then wait for forever. Started first, it loads them while this process loads Dask."""
    import multiprocessing
    import multiprocessing.forkserver

    multiprocessing.get_context("forkserver").set_forkserver_preload(["distributed", "pandas", "zanth_tessel"])
    multiprocessing.forkserver.ensure_running()


def print_line(text: str) -> None:
    print(PROGRAM + ": " + text, file=sys.stderr, flush=True)


class Tally:
    """The run's counts, read by the status line from another thread."""

    def __init__(self, total: int, storing: bool) -> None:
        self.total, self.storing = total, storing
        self.done = self.failed = self.elements = self.chunks = 0
        self.lock = threading.Lock()
        self.started = time.monotonic()

    def add(self, result: Result) -> None:
        with self.lock:
            self.done += 1
            if result["error"]:
                self.failed += 1
            else:
                self.elements += result["elements"]
                self.chunks += result["chunks"]

    def status(self) -> str:
        with self.lock:
            text = "%d of %d files %s" % (self.done - self.failed, self.total, "stored" if self.storing else "done")
            if self.failed:
                text += ", %d failed" % self.failed
            return text + ", %d s" % (time.monotonic() - self.started)


def status_lines(tally: Tally, stop: threading.Event) -> None:
    while not stop.wait(STATUS_INTERVAL):
        print_line(tally.status())


class SchedulerLost(Exception):
    """The client lost its scheduler: the tasks not gathered have no known outcome."""


def scheduler_gone(client: Client) -> bool:
    # Dask sets "connecting" when the scheduler's connection closes, before it cancels every
    # future of the client (and "closed" once it gave up reconnecting).
    status: str = client.status
    return status != "running"


def task_results(client: Client, batch: list[Item], future: DaskFuture) -> list[Result]:
    """The results of a finished task's files; a task Dask could not run (its worker died in
    every try) is one error for each of its files. SchedulerLost when the scheduler was lost:
    the files' outcomes are not known."""
    try:
        results: list[Result] = future.result()
        return results
    except Exception as e:
        from distributed import CancelledError
        from distributed.scheduler import KilledWorker

        if isinstance(e, (CancelledError, OSError)) and scheduler_gone(client):
            raise SchedulerLost() from None
        if isinstance(e, KilledWorker):
            message = "its worker died in every try (the last: %s)" % one_line(e.args[1] if len(e.args) > 1 else e)
        else:
            message = "%s: %s" % (type(e).__name__, one_line(e))
        return [{"label": item["label"], "elements": 0, "chunks": 0, "error": naming(item["label"], message)}
                for item in batch]


def source_size(item: Item) -> int:
    if item["url"]:
        return URL_SIZE
    try:
        return os.path.getsize(item["path"])
    except OSError:
        return 0  # its task says what is wrong


def with_bytes(item: Item) -> tuple[Item, Optional[Result]]:
    """The item with its file's bytes for the worker, or the file's error result."""
    try:
        size = os.path.getsize(item["path"])
        if size > SEND_LIMIT:
            raise ValueError("%d bytes is more than --send-files sends (%d MiB): put it where every worker reads "
                             "it at the same path" % (size, SEND_LIMIT >> 20))
        with open(item["path"], "rb") as file:
            data = file.read(SEND_LIMIT + 1)
    except (OSError, ValueError) as e:
        return item, {"label": item["label"], "elements": 0, "chunks": 0, "error": naming(item["label"], e)}
    sent = item.copy()
    sent["data"] = data
    return sent, None


def partitions(items: list[Item], slots: int, most_task_bytes: Optional[int] = None) -> list[list[Item]]:
    """The files cut into tasks of neighbouring files: about TASKS_PER_THREAD tasks for each
    thread of the cluster, of similar bytes (a task ends before the file that would take it past
    its share) and at most TASK_FILES files, so that every thread has work until the end and a
    lost task costs little to run again."""
    target = TASKS_PER_THREAD * max(1, slots)
    sizes = [source_size(item) for item in items]
    most_files = max(1, min(TASK_FILES, math.ceil(len(items) / target)))
    most_bytes = max(1, math.ceil(sum(sizes) / target))
    if most_task_bytes:
        most_bytes = min(most_bytes, most_task_bytes)
    batches: list[tuple[int, list[Item]]] = []
    batch: list[Item] = []
    size = 0
    for item, item_size in zip(items, sizes):
        if batch and (len(batch) >= most_files or size + item_size > most_bytes):
            batches.append((size, batch))
            batch, size = [], 0
        batch.append(item)
        size += item_size
    if batch:
        batches.append((size, batch))
    # The largest first (the sort keeps the order of equals), so that the last tasks to start are
    # small ones and no thread is left with a long file while the others wait.
    batches.sort(key=lambda entry: -entry[0])
    return [batch for _, batch in batches]


def cluster_threads(client: Client) -> int:
    try:
        return sum(client.nthreads().values())
    except Exception:
        return 1


def run(client: Client, options: argparse.Namespace, items: list[Item]) -> int:
    from distributed import as_completed
    from distributed.scheduler import KilledWorker

    storing = bool(options.index)
    if storing:
        check_store(*options.target)
    plugin_options = {"stage": options.stage, "index": options.target if storing else None,
                      "own_cluster": not options.scheduler}
    try:
        client.register_worker_plugin(IngestPlugin(plugin_options), name=PLUGIN_NAME)
    except Exception as e:  # the worker's own error, raised again here: one line, not its traceback
        raise RuntimeError("the workers cannot run the stages: %s: %s" % (type(e).__name__, one_line(e))) from None
    batches: dict[str, list[Item]] = {}

    def submit(batch: list[Item]) -> DaskFuture:
        key = "ingest-files-%d-%s" % (len(batches), os.path.basename(batch[0]["label"])[:40])
        future = client.submit(ingest_files, batch, key=key, pure=False)
        batches[future.key] = batch
        return future

    tally = Tally(len(items), storing)
    waiting = partitions(items, cluster_threads(client), SEND_TASK_BYTES if options.send_files else None)
    waiting.reverse()
    in_flight: dict[str, int] = {}  # bytes sent with each task not yet finished

    def submit_more() -> None:
        """Every task, or with --send-files as many as keep the bytes in flight under the limit,
        each file read as its task goes (so the client never holds the corpus)."""
        while waiting and (not options.send_files or not in_flight or sum(in_flight.values()) < SEND_IN_FLIGHT):
            batch: list[Item] = []
            sent = 0
            for item in waiting.pop():
                if options.send_files and not item["url"]:
                    item, error = with_bytes(item)
                    if error:
                        tally.add(error)
                        print_line("error: %s" % error["error"])
                        continue
                    sent += len(item["data"])
                batch.append(item)
            if batch:
                future = submit(batch)
                in_flight[future.key] = sent
                finished.add(future)

    finished = as_completed([])
    submit_more()
    stop = threading.Event()
    status = threading.Thread(target=status_lines, args=(tally, stop), daemon=True)
    print_line(tally.status())
    status.start()
    try:
        for future in finished:
            batch = batches.pop(future.key)
            in_flight.pop(future.key, None)
            submit_more()
            if len(batch) > 1 and future.status == "error" and isinstance(future.exception(), KilledWorker):
                # A file that takes its worker down takes its task's other files with it in every
                # try: each goes again alone, so that only that file fails.
                for item in batch:
                    retry = submit([item])
                    in_flight[retry.key] = len(item.get("data") or b"")
                    finished.add(retry)
                future.release()
                continue
            results = task_results(client, batch, future)
            future.release()  # its result stays on no worker
            for result in results:
                if result["error"] and storing and not store_answers(options.target[0]):
                    # As ingest: no file is reported from then on, and the run ends with one line.
                    client.cancel(list(finished.futures))
                    waiting.clear()
                    print_line("error: the store at %s stopped answering: %d of %d files stored"
                               % (redact_url(options.target[0]), tally.done - tally.failed, len(items)))
                    return 1
                tally.add(result)
                if result["error"]:
                    print_line("error: " + result["error"])
    except (SchedulerLost, asyncio.CancelledError):
        if not scheduler_gone(client):
            raise
        # The tasks not gathered may have stored their files or not: none is called failed.
        known = "%d of %d files %s" % (tally.done - tally.failed, len(items), "stored" if storing else "done")
        if tally.failed:
            known += ", %d failed" % tally.failed
        print_line("error: lost the Dask scheduler at %s: %s, %d not known"
                   % (options.scheduler or client.scheduler.address, known, len(items) - tally.done))
        return 1
    except KeyboardInterrupt:
        with _sigint_ignored():
            waiting.clear()
            client.cancel(list(finished.futures))  # on a scheduler of others, the run's queued tasks go
        print_line("interrupted: %d of %d files %s"
                   % (tally.done - tally.failed, len(items), "stored" if storing else "done"))
        return 130
    finally:
        stop.set()
        if status.is_alive():
            status.join()  # its last line before the closing one
    print_line("%d file%s: %d elements, %d chunks, %d failed" % (
        len(items), "" if len(items) == 1 else "s", tally.elements, tally.chunks, tally.failed))
    return 1 if tally.failed else 0


def main(argv: Optional[list[str]] = None) -> int:
    options = parse_arguments(sys.argv[1:] if argv is None else argv)
    # Dask's own lines below warnings, in this process and the workers it starts: standard error
    # carries the run's progress, errors and closing line.
    os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "warning")
    if not options.scheduler:
        start_fork_server()
    try:
        from distributed import Client
    except ImportError as e:
        print_line("error: Dask is not installed (%s)" % e)
        return 1
    items, _ = expand_sources(options.sources)
    if not items:
        print_line("error: no file found in " + options.sources[0])
        return 1
    cluster = client = None
    try:
        security = security_of(options)
        if options.scheduler:
            try:
                client = Client(options.scheduler, timeout=30, security=security)
            except OSError as e:
                raise RuntimeError("no Dask scheduler answers at %s (%s)" % (options.scheduler, one_line(e))) from None
        else:
            cores = len(os.sched_getaffinity(0))
            workers = options.workers or min(cores, DEFAULT_WORKERS)
            threads = options.threads or max(1, cores // workers)
            cluster = local_cluster(options, workers, threads, security)
            client = Client(cluster, security=security)
        return run(client, options, items)
    except KeyboardInterrupt:
        print_line("interrupted")
        return 130
    except RuntimeError as e:
        print_line(str(e) if str(e).startswith("--index") else "error: " + one_line(e))
        return 1
    finally:
        # The cluster this run started goes with it, workers included, whatever ended the run.
        logging.getLogger("asyncio").addFilter(_timed_out_close_quiet)
        with _sigint_ignored():
            if client is not None:
                try:
                    # A client whose scheduler is gone keeps trying to reach it until its
                    # time-out, and logs the traceback of that attempt when the close ends it:
                    # the run has said what it knows and does not wait for either.
                    lost = scheduler_gone(client)
                    if lost:
                        logging.disable(logging.CRITICAL)
                    client.close(timeout=1 if lost else CLOSE_TIMEOUT)
                except TimeoutError:
                    pass
            if cluster is not None:
                cluster.close()


def _timed_out_close_quiet(record: logging.LogRecord) -> bool:
    """On a busy machine Dask's close can leave an internal future that timed out, which asyncio
    reports when it is collected, after the run's closing line; the close itself went on."""
    return not record.getMessage().startswith("Future exception was never retrieved")


class _sigint_ignored:
    """A second Ctrl-C while the cluster closes would leave its workers behind."""

    def __enter__(self) -> None:
        self.previous = signal.signal(signal.SIGINT, signal.SIG_IGN)

    def __exit__(self, *exc: object) -> None:
        signal.signal(signal.SIGINT, self.previous)


if __name__ == "__main__":
    code = main()
    # Everything the run started is closed: the interpreter's teardown of Dask's modules and
    # threads would only add its time to the run's.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(code)
