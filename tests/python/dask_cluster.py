"""A local Dask cluster for the tests, in a process of its own (the test process itself never
loads Dask): N worker processes of one thread each. Prints the scheduler's address once the
workers are up, and closes the cluster when its standard input closes."""

import os
import sys

os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "warning")

from distributed import Client, LocalCluster  # noqa: E402

if __name__ == "__main__":
    workers = int(sys.argv[1])
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            client.wait_for_workers(workers)
        print(cluster.scheduler_address, flush=True)
        sys.stdin.read()
