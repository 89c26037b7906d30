"""A forwarding HTTP proxy in front of a server (Chroma) that can hold one write request.

`hold_write(marker, nth)` arms it: the nth POST to an ".../add" or ".../upsert" path whose body
holds `marker` is not forwarded; `held` is set when it arrives (`held_peer` is the sender's
address and port), and after `release()` its connection is closed without an answer, as if its
sender had died mid-request; with `pass_on=True` it is forwarded then instead, as a loaded server
applies a request received whole after its sender gave up (`passed` is set once it was).
Everything else passes through unchanged.
"""

import http.client
import http.server
import threading
import urllib.parse

_SKIPPED_HEADERS = {"host", "content-length", "connection", "transfer-encoding", "keep-alive"}


class HoldingProxy:
    def __init__(self, target):
        parts = urllib.parse.urlsplit(target)
        self.target_host, self.target_port = parts.hostname, parts.port
        self.held = threading.Event()
        self.held_peer = None
        self.passed = threading.Event()
        self._pass_on = False
        self._release = threading.Event()
        self._lock = threading.Lock()
        self._marker, self._nth, self._seen = None, 0, 0
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _forward(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                if proxy._holds(self.command, self.path, body):
                    proxy.held_peer = self.client_address
                    proxy.held.set()
                    proxy._release.wait(300)  # only a hang guard: the test releases it
                    self.close_connection = True
                    if not proxy._pass_on:
                        return
                    self._pass_on_late(body)
                    return
                self._send_on(body)

            def _pass_on_late(self, body):
                try:
                    self._send_on(body)
                except OSError:
                    pass  # the sender has gone: only the server's applying it matters
                finally:
                    proxy.passed.set()

            def _send_on(self, body):
                headers = {k: v for k, v in self.headers.items() if k.lower() not in _SKIPPED_HEADERS}
                upstream = http.client.HTTPConnection(proxy.target_host, proxy.target_port, timeout=120)
                try:
                    upstream.request(self.command, self.path, body=body, headers=headers)
                    reply = upstream.getresponse()
                    data = reply.read()
                    self.send_response(reply.status, reply.reason)
                    for key, value in reply.getheaders():
                        if key.lower() not in _SKIPPED_HEADERS:
                            self.send_header(key, value)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                finally:
                    upstream.close()

            do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = _forward

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self.port = self._server.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def hold_write(self, marker, nth=1, pass_on=False):
        with self._lock:
            self._marker, self._nth, self._seen = marker.encode(), nth, 0
            self._pass_on = pass_on
        self.held.clear()
        self.passed.clear()
        self._release.clear()

    def release(self):
        self._release.set()

    def _holds(self, method, path, body):
        if method != "POST" or not path.rstrip("/").endswith(("/add", "/upsert")):
            return False
        with self._lock:
            if self._marker is None or self._marker not in body:
                return False
            self._seen += 1
            if self._seen != self._nth:
                return False
            self._marker = None  # once
            return True

    def close(self):
        self.release()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
