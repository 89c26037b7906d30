#!/usr/bin/python3
"""Chroma's own time for the writes an index, a re-index and a delete of a folder need at least.

    chroma_direct_yardstick.py dump CHROMA_URL COLLECTION FILE
    chroma_direct_yardstick.py replay CHROMA_URL COLLECTION FILE [BATCH]

`dump` saves every record of COLLECTION (embeddings included: what `ingest --index` stored) to
FILE. `replay` writes them straight into COLLECTION (on a fresh server, or beside other records
to time the same work into a larger collection) in upserts of BATCH records (default 500):
"index"; then writes them again under new ids ("@2" added) and deletes the first ids in lists of
BATCH: "reindex" (a re-index keeps the earlier version until the new one is whole); then deletes
the second ids: "delete". Prints the seconds of each step.
"""
import json
import sys
import time
import urllib.request

BASE = "/api/v2/tenants/default_tenant/databases/default_database/collections"


def post(url, body):
    request = urllib.request.Request(url, data=json.dumps(body).encode(), headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=600) as reply:
        return json.loads(reply.read() or b"null")


def collection(url, name):
    return url + BASE + "/" + post(url + BASE, {"name": name, "get_or_create": True})["id"]


def read_all(source):
    records = {"ids": [], "embeddings": [], "documents": [], "metadatas": []}
    offset = 0
    while True:
        page = post(source + "/get", {"include": ["embeddings", "documents", "metadatas"], "limit": 5000, "offset": offset})
        for key in records:
            records[key] += page[key]
        if len(page["ids"]) < 5000:
            return records
        offset += 5000


def upserts(target, records, batch, suffix=""):
    for start in range(0, len(records["ids"]), batch):
        part = {key: records[key][start:start + batch] for key in ("ids", "embeddings", "documents", "metadatas")}
        part["ids"] = [i + suffix for i in part["ids"]]
        post(target + "/upsert", part)


def deletes(target, ids, batch):
    for start in range(0, len(ids), batch):
        post(target + "/delete", {"ids": ids[start:start + batch]})


def main():
    mode, url, name, path = sys.argv[1:5]
    target = collection(url, name)
    if mode == "dump":
        with open(path, "w") as out:
            json.dump(read_all(target), out)
        return
    batch = int(sys.argv[5]) if len(sys.argv) > 5 else 500
    with open(path) as source:
        records = json.load(source)
    n = len(records["ids"])
    started = time.monotonic()
    upserts(target, records, batch)
    index = time.monotonic() - started
    started = time.monotonic()
    upserts(target, records, batch, "@2")
    rewrite = time.monotonic() - started
    deletes(target, records["ids"], batch)
    reindex = time.monotonic() - started
    started = time.monotonic()
    deletes(target, [i + "@2" for i in records["ids"]], batch)
    delete = time.monotonic() - started
    print(json.dumps({"records": n, "batch": batch, "index_s": round(index, 2), "reindex_s": round(reindex, 2),
                      "reindex_upserts_s": round(rewrite, 2), "delete_s": round(delete, 2)}))


if __name__ == "__main__":
    main()
