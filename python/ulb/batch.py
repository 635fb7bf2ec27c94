"""Tests every ULB archive under a directory tree and writes one JSON line per archive: its
path, its entries, those that failed, the damage skipped, and the SHA-256 of each entry's bytes.

    python3 -m ulb.batch /srv/intake report.jsonl [--salvage] [--workers N]
    python3 -m ulb.batch /srv/intake report.jsonl --dask tcp://scheduler:8786
    python3 -m ulb.batch /srv/intake report.jsonl --dask local:3

An archive is anything named *.ulb (any case) that is a regular file. Each archive is one task,
tested with one decoding thread. Tasks run on threads by default (the library lets go of the
GIL while it decodes, and hashlib while it hashes, so threads fill the cores), on processes with
--pool process, or on a dask.distributed cluster with --dask: its scheduler's address (every
worker sees the tree at the same path, and has this package and the library), or local:N for
N worker processes on this machine. Lines come in the order the tasks end; sorted, the report
is the same however it was made. Resumable: archives already in the report are skipped, so a
run that was stopped goes on where it was.

Exit status as ulba's: 0 nothing found, 2 an archive with an error, an invalid entry or damage
(or a task that did not end), 7 a command-line error.
"""

import argparse
import concurrent.futures
import hashlib
import importlib.util
import json
import os
import sys

from . import BadArchive, InvalidEntry, UlbFile

# Tasks handed out ahead of the workers, per worker: enough that none waits for the next, few
# enough that a tree of a million archives costs no more memory than one of a hundred.
_AHEAD_PER_WORKER = 4


def examine(path, salvage=False):
    """One archive's line of the report, as a dict. Never raises for what the archive holds:
    an archive that cannot be read is reported with its error."""
    record = {"archive": path, "entries": [], "invalid": [], "damage": [], "error": None}
    try:
        with UlbFile(path, threads=1, salvage=salvage) as archive:
            record["damage"] = [{"offset": d.offset, "length": d.length, "reason": d.reason}
                                for d in archive.damage]
            for info in archive.infolist():
                digest = hashlib.sha256()
                entry = {"name": info.filename, "size": info.file_size,
                         "date_time": "%04d-%02d-%02d %02d:%02d:%02d" % info.date_time}
                try:
                    with archive.open(info) as stream:
                        for chunk in iter(lambda: stream.read(1 << 20), b""):
                            digest.update(chunk)
                except InvalidEntry as invalid:
                    record["invalid"].append({"name": info.filename, "reason": invalid.reason})
                except BadArchive as bad:
                    record["invalid"].append({"name": info.filename, "reason": str(bad)})
                    entry["sha256"] = None
                    record["entries"].append(entry)
                    continue
                entry["sha256"] = digest.hexdigest()
                record["entries"].append(entry)
    except (BadArchive, OSError) as error:
        record["error"] = str(error)
    return record


def has_findings(record):
    return bool(record["error"] or record["invalid"] or record["damage"])


def archives_under(root):
    for directory, subdirectories, files in os.walk(root):
        subdirectories.sort()
        for name in sorted(files):
            path = os.path.join(directory, name)
            if name.lower().endswith(".ulb") and os.path.isfile(path) and \
                    not os.path.islink(path):
                yield path


def already_reported(report):
    done = set()
    try:
        with open(report, encoding="utf-8") as lines:
            for line in lines:
                try:
                    done.add(json.loads(line)["archive"])
                except (ValueError, KeyError, TypeError):
                    pass   # a line cut short by a stop: that archive is tested again
    except FileNotFoundError:
        pass
    return done


def _ends_a_line(path):
    with open(path, "rb") as file:
        file.seek(-1, os.SEEK_END)
        return file.read(1) == b"\n"


def run_tasks(paths, submit, wait, ahead, on_record):
    """Each path as one task (submit(path) -> a future), at most ahead of them at a time, each
    record handed to on_record as its task ends. wait is concurrent.futures.wait or
    distributed.wait. Returns the number of tasks and of those that raised."""
    pending = set()
    paths = iter(paths)
    more = True
    count = failed = 0
    while True:
        while more and len(pending) < ahead:
            path = next(paths, None)
            if path is None:
                more = False
                break
            pending.add(submit(path))
            count += 1
        if not pending:
            return count, failed
        done, pending = wait(pending, return_when="FIRST_COMPLETED")
        pending = set(pending)
        for future in done:
            try:
                record = future.result()
            except Exception as error:  # the task's own failure, not the archive's
                print(f"ulb.batch: a task failed: {error!r}", file=sys.stderr)
                failed += 1
                continue
            on_record(record)


class _Threads:
    """concurrent.futures' pools as run_tasks takes them."""

    def __init__(self, kind, workers):
        executor = (concurrent.futures.ThreadPoolExecutor if kind == "thread"
                    else concurrent.futures.ProcessPoolExecutor)
        self.pool = executor(max_workers=workers)
        self.workers = workers
        self.wait = concurrent.futures.wait

    def submit(self, path, salvage):
        return self.pool.submit(examine, path, salvage)

    def close(self):
        self.pool.shutdown(cancel_futures=True)


class _Dask:
    """A dask.distributed client as run_tasks takes it: of the scheduler at an address, or of
    a LocalCluster of N single-threaded worker processes for "local:N"."""

    def __init__(self, address):
        import logging

        import distributed
        self.cluster = None
        if address.startswith("local:"):
            self.cluster = distributed.LocalCluster(
                n_workers=int(address[len("local:"):]), threads_per_worker=1, processes=True,
                # No dashboard; the scheduler's own HTTP server (health, metrics) on a free port:
                # its default, 8787, may be another cluster's, and saying so would be our stderr.
                dashboard_address=None,
                scheduler_kwargs={"dashboard_address": ":0"}, silence_logs=logging.ERROR)
            self.client = distributed.Client(self.cluster)
        else:
            self.client = distributed.Client(address)
        self.workers = max(1, sum(self.client.nthreads().values()))
        self.wait = distributed.wait

    def submit(self, path, salvage):
        # pure=False: an archive may change between runs, its task is never taken as done
        return self.client.submit(examine, path, salvage, pure=False)

    def close(self):
        self.client.close()
        if self.cluster is not None:
            self.cluster.close()


def run(root, report, salvage=False, workers=None, pool="thread", dask=None):
    """Examines the archives under root that report does not hold yet, appending a line for
    each. Returns (archives tested, skipped as reported, with findings, tasks that failed)."""
    done = already_reported(report)
    todo = (path for path in archives_under(root) if path not in done)
    runner = _Dask(dask) if dask is not None else _Threads(pool, workers or os.cpu_count())
    findings = 0
    try:
        with open(report, "a", encoding="utf-8") as lines:
            if lines.tell() > 0 and not _ends_a_line(report):
                lines.write("\n")   # after a line cut short, the next one starts afresh

            def write(record):
                nonlocal findings
                findings += has_findings(record)
                # One write and a flush per line: a stop leaves whole lines, and at most the
                # last one cut short.
                lines.write(json.dumps(record, ensure_ascii=False) + "\n")
                lines.flush()

            tested, failed = run_tasks(todo, lambda path: runner.submit(path, salvage),
                                       runner.wait, _AHEAD_PER_WORKER * runner.workers, write)
    finally:
        runner.close()
    return tested - failed, len(done), findings, failed


def _dask_address(text):
    if text.startswith("local:"):
        count = text[len("local:"):]
        if not count.isdigit() or int(count) < 1:
            raise argparse.ArgumentTypeError(f"{text!r}: local:N needs a number of workers")
    return text


def _parser():
    parser = argparse.ArgumentParser(prog="python3 -m ulb.batch",
                                     description=__doc__.split("\n\n")[0])
    parser.add_argument("root")
    parser.add_argument("report")
    parser.add_argument("--salvage", action="store_true", help="read past damage")
    parser.add_argument("--workers", type=int, default=None,
                        help="threads or processes (default: one per processor)")
    parser.add_argument("--pool", choices=("thread", "process"), default="thread")
    parser.add_argument("--dask", metavar="ADDRESS", type=_dask_address,
                        help="a dask.distributed scheduler's address, or local:N for a "
                             "cluster of N worker processes here")
    return parser


def main(argv=None):
    try:
        args = _parser().parse_intermixed_args(argv)
    except SystemExit as stop:
        return 7 if stop.code else 0
    if args.workers is not None and args.workers < 1:
        print("ulb.batch: --workers needs at least 1", file=sys.stderr)
        return 7
    if not os.path.isdir(args.root):
        print(f"ulb.batch: {args.root!r}: not a directory", file=sys.stderr)
        return 2
    if args.dask is not None:
        if importlib.util.find_spec("distributed") is None:
            print("ulb.batch: --dask needs dask.distributed (Debian's python3-distributed)",
                  file=sys.stderr)
            return 2
    try:
        tested, skipped, findings, failed = run(args.root, args.report, args.salvage,
                                                args.workers, args.pool, args.dask)
    except OSError as error:
        print(f"ulb.batch: {error}", file=sys.stderr)
        return 2
    print(f"{tested} archives tested, {skipped} skipped as already reported, "
          f"{findings} with findings" + (f", {failed} tasks failed" if failed else ""),
          file=sys.stderr)
    return 2 if findings or failed else 0


if __name__ == "__main__":
    # Run as ulb.batch, not as __main__, so that what goes to other processes names the
    # package's functions, which they import.
    from ulb import batch
    sys.exit(batch.main())
