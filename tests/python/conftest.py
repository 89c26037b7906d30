"""Shared fixtures of the Python module's tests (run by ctest with PYTHONPATH at the build's
python/ folder)."""
import os
import pathlib
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.request

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("ZT_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
FIXTURES_DIR = SOURCE_DIR / "tests" / "fixtures"


@pytest.fixture(scope="session")
def fixtures_dir() -> pathlib.Path:
    """tests/fixtures of the source tree."""
    return FIXTURES_DIR


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ChromaServer:
    """A real Chroma server on 127.0.0.1, a free port and a data folder of its own, as the C++
    tests start it (tests/common/chroma_server.cpp)."""

    def __init__(self):
        chroma = SOURCE_DIR / "tools" / "chroma" / "node_modules" / ".bin" / "chroma"
        if not os.access(chroma, os.X_OK):
            subprocess.run(["bash", str(SOURCE_DIR / "scripts" / "install-chroma")], check=True,
                           stdout=subprocess.DEVNULL)
        self.folder = tempfile.mkdtemp(prefix="zt-chroma-")
        self.port = _free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self._log = open(os.path.join(self.folder, "chroma.log"), "wb")
        self._process = subprocess.Popen(
            [str(chroma), "run", "--path", os.path.join(self.folder, "data"), "--host", "127.0.0.1",
             "--port", str(self.port)],
            stdout=self._log, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            self._wait_until_ready()
        except BaseException:
            self.stop()
            raise

    def _wait_until_ready(self):
        deadline = time.monotonic() + 60  # only catches a server that never comes up
        while time.monotonic() < deadline:
            if self._process.poll() is not None:
                raise RuntimeError("Chroma exited before it was ready:\n" +
                                   pathlib.Path(self.folder, "chroma.log").read_text(errors="replace"))
            try:
                with urllib.request.urlopen(self.url + "/api/v2/heartbeat", timeout=0.5) as reply:
                    if reply.status == 200:
                        return
            except OSError:
                pass
            time.sleep(0.05)
        raise RuntimeError("Chroma did not answer its heartbeat within 60 s")

    def stop(self):
        if self._process.poll() is None:
            os.killpg(self._process.pid, 15)
            try:
                self._process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self._process.pid, 9)
                self._process.wait()
        self._log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


@pytest.fixture(scope="session")
def chroma_server():
    """One real Chroma server for the test file's session: `.url`, `.port`."""
    server = ChromaServer()
    yield server
    server.stop()
