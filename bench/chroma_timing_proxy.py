#!/usr/bin/python3
"""A proxy between `ingest --index` and Chroma that times every request by kind.

    chroma_timing_proxy.py LISTEN_PORT UPSTREAM_URL LOG_FILE

Each request is forwarded as it came over one kept-alive connection per client connection, and
one JSON line is appended to LOG_FILE when its answer is sent: the start (seconds since the
epoch), the time upstream took, the kind (the last path part: get, upsert, delete,
update, count, query, ...), the shape of its filter (keys and operators, values left out), how
many ids or records it names and the answer's status. `summarise LOG_FILE [FROM TO]` prints per
kind the requests, records, the total, median and 90th percentile of their times, and how much
of the wall time at least one request of the kind was out.
"""
import http.client
import http.server
import json
import socketserver
import statistics
import sys
import threading
import time
import urllib.parse

def shape(where):
    """The filter with its values left out: {"$and": [{"file_id": "$in"}, ...]}."""
    if isinstance(where, dict):
        out = {}
        for key, value in where.items():
            if key in ("$and", "$or"):
                parts = sorted({json.dumps(shape(v), sort_keys=True) for v in value})
                out[key] = f"{len(value)}x " + " | ".join(parts)
            elif isinstance(value, dict):
                out[key] = "".join(sorted(value))
            else:
                out[key] = "$eq"
        return out
    return where


def named(where):
    """How many reads a (joined) filter carries: the values its "$in" lists and equalities name,
    less those repeated beside them in one clause."""
    if not isinstance(where, dict):
        return 0
    if "$or" in where:
        return sum(named(v) for v in where["$or"])
    if "$and" in where:
        return max((named(v) for v in where["$and"]), default=0)
    out = 0
    for value in where.values():
        if isinstance(value, dict) and isinstance(value.get("$in"), list):
            out = max(out, len(value["$in"]))
        else:
            out = max(out, 1)
    return out


def describe(kind, body):
    try:
        request = json.loads(body) if body else {}
    except ValueError:
        return {}
    if not isinstance(request, dict):
        return {}
    out = {}
    if isinstance(request.get("ids"), list):
        out["ids"] = len(request["ids"])
    if request.get("where"):
        out["where"] = json.dumps(shape(request["where"]), sort_keys=True)
        out["reads"] = named(request["where"])
    if isinstance(request.get("include"), list):
        out["include"] = ",".join(request["include"])
    if "limit" in request:
        out["limit"] = request["limit"]
    return out


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # An answer goes as two writes (head, body): with Nagle's algorithm the body waits for the
    # client's delayed acknowledgement of the head, 40 ms a request.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def upstream(self):
        if getattr(self, "_conn", None) is None:
            self._conn = http.client.HTTPConnection(self.server.upstream_host, self.server.upstream_port, timeout=600)
        return self._conn

    def forward(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        kind = urllib.parse.urlsplit(self.path).path.rstrip("/").rsplit("/", 1)[-1]
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("host", "connection", "content-length")}
        wall = time.time()
        started = time.monotonic()
        for attempt in range(2):
            try:
                conn = self.upstream()
                conn.request(self.command, self.path, body=body, headers=headers)
                reply = conn.getresponse()
                data = reply.read()
                break
            except (http.client.HTTPException, OSError):
                self._conn = None
                if attempt:
                    raise
        took = time.monotonic() - started
        self.send_response(reply.status)
        for key, value in reply.getheaders():
            if key.lower() not in ("transfer-encoding", "connection", "content-length"):
                self.send_header(key, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        entry = {"t": round(wall, 4), "s": round(took, 4), "kind": kind, "status": reply.status,
                 "bytes": len(body)}
        entry.update(describe(kind, body))
        with self.server.lock:
            self.server.log.write(json.dumps(entry) + "\n")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = forward


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(port, upstream, log_path):
    parts = urllib.parse.urlsplit(upstream)
    server = Server(("127.0.0.1", port), Handler)
    server.upstream_host, server.upstream_port = parts.hostname, parts.port
    server.lock = threading.Lock()
    server.log = open(log_path, "a", buffering=1)
    server.serve_forever()


def busy(intervals):
    """Seconds during which at least one of the intervals was open."""
    total, end = 0.0, None
    for start, stop in sorted(intervals):
        if end is None or start > end:
            total += stop - start
            end = stop
        elif stop > end:
            total += stop - end
            end = stop
    return total


def summarise(log_path, first=None, last=None):
    entries = [json.loads(line) for line in open(log_path)]
    if first is not None:
        entries = [e for e in entries if first <= e["t"] < last]
    if not entries:
        print("no requests")
        return
    wall = max(e["t"] + e["s"] for e in entries) - min(e["t"] for e in entries)
    gets = sum(e.get("reads", 0) for e in entries if e["kind"] == "get")
    print(f"wall {wall:.1f} s, {len(entries)} requests, {gets} reads carried by gets, server busy {busy([(e['t'], e['t'] + e['s']) for e in entries]):.1f} s")
    groups = {}
    for e in entries:
        key = e["kind"]
        if key == "get":
            key += " ids" if "ids" in e else " where " + e.get("where", "")
            if "documents" in e.get("include", ""):
                key = "get+texts" + key[3:]
        elif key == "delete":
            key += " ids" if "ids" in e else " where " + e.get("where", "")
        groups.setdefault(key, []).append(e)
    print(f"{'kind':60} {'n':>6} {'items':>8} {'reads':>6} {'total s':>8} {'median':>7} {'p90':>7} {'out s':>7}")
    for key, group in sorted(groups.items(), key=lambda kv: -sum(e["s"] for e in kv[1])):
        times = sorted(e["s"] for e in group)
        items = sum(e.get("ids", 0) for e in group)
        p90 = times[int(0.9 * (len(times) - 1))]
        out = busy([(e["t"], e["t"] + e["s"]) for e in group])
        reads = sum(e.get("reads", 0) for e in group)
        print(f"{key[:60]:60} {len(group):6} {items:8} {reads:6} {sum(times):8.1f} {statistics.median(times):7.3f} {p90:7.3f} {out:7.1f}")


if __name__ == "__main__":
    if sys.argv[1] == "summarise":
        summarise(sys.argv[2], *(float(a) for a in sys.argv[3:5]))
    else:
        serve(int(sys.argv[1]), sys.argv[2], sys.argv[3])
