#!/usr/bin/python3
"""current_versions: the current version of each file in a Chroma collection that `ingest --index`
or the library's VectorDBIndexer wrote, found as a plain client finds it (Chroma's REST API alone,
nothing of the library).

  current_versions.py URL COLLECTION [FILE_ID...]

Prints one JSON object: "where", the Chroma `where` clause that selects the current versions'
chunks and nothing else (for a query or a get of your own), and "files", per file id its current
run id and the texts of its chunks as that clause reads them back. With FILE_IDs, those files only.

The rules are the library's own reading of a file's runs:
- a file's heads are its records with `zt_kind` "head" (`zt_head_of` the file id); a head naming a
  run in `zt_removed` says that run was taken back (its writes may still land: never read it);
- a run's heads are merged: it is complete when one of them has `zt_complete` true, and whole when
  its chunk records (`zt_kind` "run", its `zt_run_id`) number at least `zt_run_size` less the
  `zt_gone_N` keys of its heads (chunks `delete_chunk` took);
- the current run is the complete, whole run not taken back with the highest (`zt_run`,
  `zt_run_id`); a complete head alone is not enough (a run torn by a delete, or whose first batch
  was taken back before its last one landed, has one);
- chunk-level records (`zt_kind` "chunk", from `index_chunk`, `index_chunks`, `update_chunk`) are
  shown beside it unless the current run ranks above them, and a shown one replaces the run's
  record of the same `chunk_id`.
"""

import json
import sys
import urllib.parse
import urllib.request


def chroma(url, path, body=None):
    request = urllib.request.Request(url + "/api/v2/tenants/default_tenant/databases/default_database/collections" + path,
                                     None if body is None else json.dumps(body).encode(),
                                     {"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=60) as reply:
        return json.load(reply)


def get(url, collection, where, include):
    return chroma(url, f"/{collection}/get", {"where": where, "include": include})


def rank(metadata):
    return (metadata.get("zt_run", -1), metadata.get("zt_run_id") or metadata.get("zt_removed", ""))


def current_runs(url, collection, file_ids=None):
    """{file_id: (rank, run_id)} of the files' current runs."""
    where = {"zt_kind": "head"} if not file_ids else {"$and": [{"zt_kind": "head"}, {"zt_head_of": {"$in": file_ids}}]}
    runs, removed = {}, set()
    for metadata in get(url, collection, where, ["metadatas"])["metadatas"]:
        if "zt_removed" in metadata:
            removed.add(metadata["zt_removed"])
            continue
        run = runs.setdefault(metadata["file_id"], {}).setdefault(
            metadata["zt_run_id"], {"rank": rank(metadata), "size": 0, "complete": False, "gone": set()})
        run["size"] = max(run["size"], metadata.get("zt_run_size", 0))
        run["complete"] = run["complete"] or metadata.get("zt_complete") is True
        run["gone"] |= {key for key in metadata if key.startswith("zt_gone_")}
    current = {}
    for file_id, of_file in runs.items():
        candidates = sorted((run["rank"], run_id) for run_id, run in of_file.items()
                            if run["complete"] and run_id not in removed)
        for run_rank, run_id in reversed(candidates):
            run = of_file[run_id]
            stored = get(url, collection, {"$and": [{"zt_run_id": run_id}, {"zt_kind": "run"}]}, [])["ids"]
            if len(stored) >= run["size"] - len(run["gone"]):
                current[file_id] = (run_rank, run_id)
                break
    return current


def current_where(url, collection, file_ids=None):
    """The `where` clause of the current versions, and {file_id: run_id}."""
    current = current_runs(url, collection, file_ids)
    loose = {"zt_kind": "chunk"} if not file_ids else {"$and": [{"zt_kind": "chunk"}, {"file_id": {"$in": file_ids}}]}
    shown, replaced = [], []
    for metadata in get(url, collection, loose, ["metadatas"])["metadatas"]:
        run = current.get(metadata.get("file_id"))
        if run and "zt_run" in metadata and rank(metadata) < run[0]:
            continue  # a chunk-level write the current run replaced (its clean-up stopped short)
        if "zt_run_id" in metadata:
            shown.append(metadata["zt_run_id"])
        replaced.append(metadata["chunk_id"])
    clauses = []
    if current:
        runs = {"zt_run_id": {"$in": sorted(run_id for _, run_id in current.values())}}
        clauses.append({"$and": [runs, {"chunk_id": {"$nin": sorted(set(replaced))}}]} if replaced else runs)
    if shown:
        clauses.append({"$and": [{"zt_kind": "chunk"}, {"zt_run_id": {"$in": sorted(set(shown))}}]})
    if not clauses:
        return {"zt_run_id": {"$in": [""]}}, {}  # nothing current
    where = clauses[0] if len(clauses) == 1 else {"$or": clauses}
    # A run's own chunk records only (its heads share its run id).
    where = {"$and": [where, {"zt_kind": {"$ne": "head"}}]}
    return where, {file_id: run_id for file_id, (_, run_id) in current.items()}


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    url, name, file_ids = argv[1].rstrip("/"), argv[2], argv[3:] or None
    collection = chroma(url, "/" + urllib.parse.quote(name, safe=""))["id"]
    where, runs = current_where(url, collection, file_ids)
    got = get(url, collection, where, ["documents", "metadatas"])
    files = {file_id: {"run": run_id, "texts": []} for file_id, run_id in runs.items()}
    for text, metadata in zip(got["documents"], got["metadatas"]):
        files.setdefault(metadata["file_id"], {"run": None, "texts": []})["texts"].append(text)
    for entry in files.values():
        entry["texts"].sort()
    print(json.dumps({"where": where, "files": files}, sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
