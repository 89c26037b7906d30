"""A local Dask cluster for the tests, in a process of its own (the test process itself never
loads Dask): N worker processes, every part on the loopback. Prints the scheduler's address once
the workers are up, and closes the cluster when its standard input closes.

  dask_cluster.py N [--tls CA CERT KEY]   with --tls every connection is TLS with these files
"""

import argparse
import os
import sys

os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "warning")

import dask  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402
from distributed.security import Security  # noqa: E402

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("workers", type=int)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--tls", nargs=3, metavar=("CA", "CERT", "KEY"))
    args = parser.parse_args()
    security = Security()
    if args.tls:
        ca, cert, key = args.tls
        security = Security(require_encryption=True, tls_ca_file=ca, tls_client_cert=cert, tls_client_key=key,
                            tls_scheduler_cert=cert, tls_scheduler_key=key, tls_worker_cert=cert,
                            tls_worker_key=key)
    # As examples/dask_ingest.py starts its own: the workers forked from a fork server that has Dask
    # loaded (Dask's preloads), not each an interpreter importing it again.
    dask.config.set({"distributed.worker.multiprocessing-method": "forkserver"})
    with LocalCluster(n_workers=args.workers, threads_per_worker=args.threads, processes=True, host="127.0.0.1",
                      protocol="tls://" if args.tls else "tcp://", security=security,
                      dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0") as cluster:
        with Client(cluster, security=security) as client:
            client.wait_for_workers(args.workers)
        print(cluster.scheduler_address, flush=True)
        sys.stdin.read()
