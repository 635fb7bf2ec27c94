#!/usr/bin/env python3
"""The report of `python3 -m ulb.batch`, made by a program of one's own on a Dask cluster:
each archive one task running ulb.batch.examine on a worker, each line written as its task
ends, with a newline.

    python3 examples/python/dask_report.py tcp://scheduler:8786 /srv/intake report.jsonl
    python3 examples/python/dask_report.py local:4 /srv/intake report.jsonl

Every worker needs the package and the library, and sees the tree at the same path. Sorted, the
report is the one `python3 -m ulb.batch --salvage /srv/intake report.jsonl` writes.
"""

import json
import sys

import distributed

import ulb.batch


def main(address, root, report):
    if address.startswith("local:"):
        cluster = distributed.LocalCluster(n_workers=int(address[len("local:"):]),
                                           threads_per_worker=1, dashboard_address=None,
                                           scheduler_kwargs={"dashboard_address": ":0"})
    else:
        cluster = address
    with distributed.Client(cluster) as client, open(report, "w", encoding="utf-8") as lines:
        archives = list(ulb.batch.archives_under(root))
        # pure=False: an archive may have changed since an earlier run; never taken as done
        tasks = client.map(ulb.batch.examine, archives, salvage=True, pure=False)
        findings = 0
        for task in distributed.as_completed(tasks):
            record = task.result()
            findings += ulb.batch.has_findings(record)
            lines.write(json.dumps(record, ensure_ascii=False) + "\n")
    if cluster is not address:
        cluster.close()
    print(f"{len(archives)} archives, {findings} with findings", file=sys.stderr)
    return 2 if findings else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
