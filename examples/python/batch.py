#!/usr/bin/env python3
"""Tests every ULB archive under a directory tree on all cores and writes one JSON line per
archive: its path, its entries, those that failed, the damage skipped, and the SHA-256 of each
entry's bytes. Resumable: archives already in the report are skipped, so a run that was stopped
goes on where it was.

    python3 examples/python/batch.py /srv/intake report.jsonl [--salvage] [--workers N]

An archive is anything named *.ulb (any case) that is a regular file. Each worker tests one
archive at a time with one decoding thread. Workers are threads by default: the library lets go
of the GIL while it decodes, and hashlib while it hashes, so threads fill the cores; --pool
process uses processes instead.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import sys

import ulb


def examine(path, salvage=False):
    """One archive's line of the report, as a dict. Never raises for what the archive holds:
    an archive that cannot be read is reported with its error."""
    record = {"archive": path, "entries": [], "invalid": [], "damage": [], "error": None}
    try:
        with ulb.UlbFile(path, threads=1, salvage=salvage) as archive:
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
                except ulb.InvalidEntry as invalid:
                    record["invalid"].append({"name": info.filename, "reason": invalid.reason})
                except ulb.BadArchive as bad:
                    record["invalid"].append({"name": info.filename, "reason": str(bad)})
                    entry["sha256"] = None
                    record["entries"].append(entry)
                    continue
                entry["sha256"] = digest.hexdigest()
                record["entries"].append(entry)
    except (ulb.BadArchive, OSError) as error:
        record["error"] = str(error)
    return record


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


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("root")
    parser.add_argument("report")
    parser.add_argument("--salvage", action="store_true", help="read past damage")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="workers (default: one per processor)")
    parser.add_argument("--pool", choices=("thread", "process"), default="thread")
    args = parser.parse_args(argv)

    done = already_reported(args.report)
    todo = [path for path in archives_under(args.root) if path not in done]
    failed = 0
    executor = (concurrent.futures.ThreadPoolExecutor if args.pool == "thread"
                else concurrent.futures.ProcessPoolExecutor)
    with open(args.report, "a", encoding="utf-8") as report, \
            executor(max_workers=args.workers) as pool:
        if report.tell() > 0 and not _ends_a_line(args.report):
            report.write("\n")   # after a line cut short, the next one starts afresh
        futures = [pool.submit(examine, path, args.salvage) for path in todo]
        for future in concurrent.futures.as_completed(futures):
            record = future.result()
            failed += bool(record["error"] or record["invalid"] or record["damage"])
            # One write and a flush per line: a stop leaves whole lines, and at most the last
            # one cut short.
            report.write(json.dumps(record, ensure_ascii=False) + "\n")
            report.flush()
    print(f"{len(todo)} archives tested, {len(done)} skipped as already reported, "
          f"{failed} with findings", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
