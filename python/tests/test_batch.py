"""python3 -m ulb.batch, run as a program: on threads, on processes and on dask.distributed."""
import hashlib
import json
import os

import pytest

from conftest import SOURCE
from test_cli import invalid_archive, run
from ulbbuild import build, entry_offsets, pattern_bytes, stored_entry, word_text

# A LocalCluster takes a second or two to start; a run that hangs fails here instead of
# holding CI up.
BOUND = 120


def damaged(entries):
    data = bytearray(build(entries))
    data[entry_offsets(entries)[1]] = 0x0F   # the second entry's name length: 15
    return bytes(data)


def small_tree(tree):
    (tree / "shelf" / "box").mkdir(parents=True)
    good = [stored_entry(b"A.TXT", b"a" * 30000), stored_entry(b"B.TXT", b"")]
    (tree / "shelf" / "good.ulb").write_bytes(build(good))
    (tree / "shelf" / "box" / "INVALID.ULB").write_bytes(invalid_archive())
    (tree / "damaged.ulb").write_bytes(damaged(good))
    (tree / "notes.txt").write_bytes(b"not an archive")
    return good


def shelf_of(tree, count):
    """count archives in a few directories: most whole, every seventh with an invalid entry,
    every eleventh damaged, every thirteenth no archive at all. Returns how many of each
    finding there are (error, invalid)."""
    kinds = {"error": 0, "invalid": 0}
    for number in range(count):
        directory = tree / f"box{number % 4}"
        directory.mkdir(parents=True, exist_ok=True)
        entries = [stored_entry(b"TEXT%d.TXT" % number, word_text(100 + 37 * number, number)),
                   stored_entry(b"DATA.BIN", pattern_bytes(number * 13 % 3000, number)),
                   stored_entry(b"LAST.TXT", b"last %d" % number)]
        if number % 13 == 0:
            data = b"MZ not an archive %d" % number
            kinds["error"] += 1
        elif number % 11 == 0:
            data = damaged(entries)
            kinds["error"] += 1
        elif number % 7 == 0:
            entries[1].trailer = entries[1].right_trailer()
            entries[1].trailer.checksum ^= 1
            data = build(entries)
            kinds["invalid"] += 1
        else:
            data = build(entries)
        (directory / f"disk{number:03d}.ulb").write_bytes(data)
    (tree / "box0" / "README").write_bytes(b"not named as an archive")
    return kinds


def records(report):
    text = report.read_text(encoding="utf-8")
    assert text.endswith("\n")
    return [json.loads(line) for line in text.splitlines()]


def test_batch_reports_and_resumes(tmp_path):
    tree = tmp_path / "tree"
    small_tree(tree)
    report = tmp_path / "report.jsonl"

    first = run("-m", "ulb.batch", tree, report, "--workers", "3")
    assert first.returncode == 2, first.stderr
    found = {os.path.relpath(r["archive"], tree): r for r in records(report)}
    assert sorted(found) == ["damaged.ulb", "shelf/box/INVALID.ULB", "shelf/good.ulb"]
    assert [(e["name"], e["sha256"]) for e in found["shelf/good.ulb"]["entries"]] == \
        [("A.TXT", hashlib.sha256(b"a" * 30000).hexdigest()),
         ("B.TXT", hashlib.sha256(b"").hexdigest())]
    assert found["shelf/good.ulb"]["invalid"] == [] and found["shelf/good.ulb"]["error"] is None
    assert found["shelf/box/INVALID.ULB"]["invalid"] == [{"name": "BAD.TXT",
                                                          "reason": "checksum"}]
    assert "damaged at offset" in found["damaged.ulb"]["error"]

    # resumed: a line cut short by a stop is tested again, the others are not
    lines = report.read_text().splitlines()
    kept = [line for line in lines if "INVALID.ULB" not in line]
    cut = [line for line in lines if "INVALID.ULB" in line][0][:20]
    report.write_text("\n".join(kept) + "\n" + cut)
    second = run("-m", "ulb.batch", tree, report, "--pool", "process")
    assert "1 archives tested, 2 skipped" in second.stderr
    redone = [json.loads(line) for line in report.read_text().splitlines()[len(kept) + 1:]]
    assert [os.path.basename(r["archive"]) for r in redone] == ["INVALID.ULB"]

    # with salvage, the damaged archive's intact entry is found and its hash given
    run("-m", "ulb.batch", tree, tmp_path / "salvaged.jsonl", "--salvage")
    record = [r for r in records(tmp_path / "salvaged.jsonl")
              if r["archive"].endswith("damaged.ulb")][0]
    assert [e["name"] for e in record["entries"]] == ["A.TXT"] and len(record["damage"]) == 1


@pytest.mark.parametrize("args,status,said", [
    ([], 7, "the following arguments are required"),
    (["{tree}", "{report}", "--dask", "local:none"], 7, "local:N needs a number"),
    (["{tree}", "{report}", "--workers", "0"], 7, "--workers needs at least 1"),
    (["{tree}/absent", "{report}"], 2, "not a directory"),
    (["{tree}/shelf/good.ulb", "{report}"], 2, "not a directory"),
    (["{tree}/shelf", "{report}"], 2, "2 archives tested, 0 skipped as already reported, "
                                      "1 with findings"),
    (["{tree}/shelf/box", "--salvage", "{report}"], 2, "1 archives tested"),
    (["{tree}/shelf/box", "{report}", "--workers", "2"], 2, "1 archives tested"),
])
def test_batch_statuses(args, status, said, tmp_path):
    tree = tmp_path / "tree"
    small_tree(tree)
    (tree / "clean").mkdir()
    (tree / "clean" / "good.ulb").write_bytes((tree / "shelf" / "good.ulb").read_bytes())
    report = tmp_path / "report.jsonl"
    result = run("-m", "ulb.batch", *(a.format(tree=tree, report=report) for a in args))
    assert result.returncode == status and said in result.stderr, result.stderr
    clean = run("-m", "ulb.batch", tree / "clean", tmp_path / "clean.jsonl")
    assert (clean.returncode, clean.stderr) == \
        (0, "1 archives tested, 0 skipped as already reported, 0 with findings\n")


def test_local_cluster_gives_the_threaded_report(tmp_path):
    pytest.importorskip("distributed", reason="dask.distributed is missing (apt-get install "
                                              "python3-distributed)")
    tree = tmp_path / "shelf"
    kinds = shelf_of(tree, 200)
    threaded = run("-m", "ulb.batch", tree, tmp_path / "threads.jsonl", "--workers", "3",
                   timeout=BOUND)
    on_dask = run("-m", "ulb.batch", "--dask", "local:3", tree, tmp_path / "dask.jsonl",
                  timeout=BOUND)
    assert threaded.returncode == on_dask.returncode == 2
    assert on_dask.stderr == threaded.stderr == "200 archives tested, 0 skipped as already " \
        f"reported, {kinds['error'] + kinds['invalid']} with findings\n"
    lines = (tmp_path / "dask.jsonl").read_text(encoding="utf-8")
    assert lines.count("\n") == 200 and lines.endswith("\n")
    assert sorted(lines.splitlines()) == \
        sorted((tmp_path / "threads.jsonl").read_text(encoding="utf-8").splitlines())
    found = [(bool(r["error"]), bool(r["invalid"])) for r in records(tmp_path / "dask.jsonl")]
    assert (found.count((True, False)), found.count((False, True))) == \
        (kinds["error"], kinds["invalid"])


# Debian's distributed 2022.12 on its tornado: the scheduler started here says so
@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_scheduler_address_resumes_and_salvages(tmp_path):
    distributed = pytest.importorskip("distributed", reason="dask.distributed is missing "
                                                            "(apt-get install python3-distributed)")
    import logging
    tree = tmp_path / "tree"
    small_tree(tree)
    shelf_of(tree / "more", 30)
    expected = tmp_path / "threads.jsonl"
    assert run("-m", "ulb.batch", tree, expected, "--salvage").returncode == 2
    report = tmp_path / "report.jsonl"
    lines = expected.read_text(encoding="utf-8").splitlines(True)
    report.write_text("".join(lines[:10]) + lines[10][:30], encoding="utf-8")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None,
                                  scheduler_kwargs={"dashboard_address": ":0"},
                                  silence_logs=logging.ERROR) as cluster:
        result = run("-m", "ulb.batch", tree, report, "--salvage", "--dask",
                     cluster.scheduler_address, timeout=BOUND)
    assert result.returncode == 2
    assert result.stderr.startswith(f"{len(lines) - 10} archives tested, 10 skipped")
    got = report.read_text(encoding="utf-8").splitlines()
    assert got[10] == lines[10][:30]   # the line cut short stays, and is reported again
    assert sorted(got[:10] + got[11:]) == sorted(line.rstrip("\n") for line in lines)


def test_the_dask_example_writes_the_batch_report(tmp_path):
    pytest.importorskip("distributed", reason="dask.distributed is missing (apt-get install "
                                              "python3-distributed)")
    tree = tmp_path / "tree"
    small_tree(tree)
    shelf_of(tree / "more", 20)
    assert run("-m", "ulb.batch", tree, tmp_path / "batch.jsonl", "--salvage").returncode == 2
    example = run(os.path.join(SOURCE, "examples", "python", "dask_report.py"), "local:2", tree,
                  tmp_path / "example.jsonl", timeout=BOUND)
    assert example.returncode == 2, example.stderr
    findings = sum(bool(r["error"] or r["invalid"] or r["damage"])
                   for r in records(tmp_path / "batch.jsonl"))
    assert example.stderr == f"{3 + 20} archives, {findings} with findings\n"
    lines = (tmp_path / "example.jsonl").read_text(encoding="utf-8")
    assert lines.endswith("\n")
    assert sorted(lines.splitlines()) == \
        sorted((tmp_path / "batch.jsonl").read_text(encoding="utf-8").splitlines())
