"""python3 -m ulb and examples/python/batch.py, run as programs."""
import hashlib
import json
import os
import subprocess
import sys

import pytest

import ulb
from conftest import SOURCE
from ulbbuild import Trailer, build, entry_offsets, stored_entry

BATCH = os.path.join(SOURCE, "examples", "python", "batch.py")


def run(*args, cwd=None):
    environment = {**os.environ, "PYTHONPATH": os.path.join(SOURCE, "python"), "TZ": "UTC"}
    return subprocess.run([sys.executable, *map(str, args)], cwd=cwd, capture_output=True,
                          text=True, env=environment)


def invalid_archive():
    bad = stored_entry(b"BAD.TXT", b"bad")
    bad.trailer = Trailer(3, bad.date_time, 7)
    return build([stored_entry(b"GOOD.TXT", b"good"), bad])


def test_list_and_test(make_archive):
    good = make_archive([stored_entry(b"README.TXT", b"read me" * 100)])
    listed = run("-m", "ulb", "-l", good)
    assert listed.returncode == 0
    assert listed.stdout.splitlines()[1].split() == \
        ["README.TXT", "1994-03-05", "14:07:30", "700", "700", "stored"]
    tested = run("-m", "ulb", "-t", good)
    assert (tested.returncode, tested.stdout) == (0, "Done testing\n")

    bad = make_archive(invalid_archive())
    tested = run("-m", "ulb", "-t", bad)
    assert tested.returncode == 1
    assert "The following enclosed file is corrupted: 'BAD.TXT'" in tested.stdout


def test_create_and_extract(tmp_path):
    (tmp_path / "in" / "sub").mkdir(parents=True)
    (tmp_path / "in" / "ONE.TXT").write_bytes(b"one")
    (tmp_path / "in" / "sub" / "TWO.TXT").write_bytes(b"two" * 5000)
    made = run("-m", "ulb", "-c", tmp_path / "new.ulb", tmp_path / "in", "--level", "9")
    assert made.returncode == 0, made.stderr
    assert ulb.UlbFile(tmp_path / "new.ulb").namelist() == ["ONE.TXT", "TWO.TXT"]
    out = run("-m", "ulb", "-e", tmp_path / "new.ulb", tmp_path / "out")
    assert out.returncode == 0
    assert (tmp_path / "out" / "TWO.TXT").read_bytes() == b"two" * 5000
    again = run("-m", "ulb", "-e", tmp_path / "new.ulb", tmp_path / "out")
    assert again.returncode == 1 and again.stderr.count("kept") == 2
    assert run("-m", "ulb", "-e", tmp_path / "new.ulb", tmp_path / "out", "-f").returncode == 0


@pytest.mark.parametrize("args,status", [
    (["-l", "absent.ulb"], 2),
    (["-t"], 7),
    (["-x", "a.ulb"], 7),
    (["-c", "bad.ulb", "/dev/null"], 2),
])
def test_failures(args, status, tmp_path):
    result = run("-m", "ulb", *args, cwd=tmp_path)
    assert result.returncode == status
    if status == 2:
        assert result.stderr.startswith("ulb: ")
    assert not (tmp_path / "bad.ulb").exists()


def test_batch_reports_and_resumes(tmp_path):
    tree = tmp_path / "tree"
    (tree / "shelf" / "box").mkdir(parents=True)
    good = [stored_entry(b"A.TXT", b"a" * 30000), stored_entry(b"B.TXT", b"")]
    (tree / "shelf" / "good.ulb").write_bytes(build(good))
    (tree / "shelf" / "box" / "INVALID.ULB").write_bytes(invalid_archive())
    damaged = bytearray(build(good))
    damaged[entry_offsets(good)[1]] = 0x0F   # name length 15
    (tree / "damaged.ulb").write_bytes(bytes(damaged))
    (tree / "notes.txt").write_bytes(b"not an archive")
    report = tmp_path / "report.jsonl"

    first = run(BATCH, tree, report, "--workers", "3")
    assert first.returncode == 1, first.stderr
    records = {os.path.relpath(r["archive"], tree): r for r in
               map(json.loads, report.read_text().splitlines())}
    assert sorted(records) == ["damaged.ulb", "shelf/box/INVALID.ULB", "shelf/good.ulb"]
    assert [(e["name"], e["sha256"]) for e in records["shelf/good.ulb"]["entries"]] == \
        [("A.TXT", hashlib.sha256(b"a" * 30000).hexdigest()),
         ("B.TXT", hashlib.sha256(b"").hexdigest())]
    assert records["shelf/good.ulb"]["invalid"] == [] and records["shelf/good.ulb"]["error"] is None
    assert records["shelf/box/INVALID.ULB"]["invalid"] == [{"name": "BAD.TXT",
                                                            "reason": "checksum"}]
    assert "damaged at offset" in records["damaged.ulb"]["error"]

    # resumed: a line cut short by a stop is tested again, the others are not
    lines = report.read_text().splitlines()
    kept = [line for line in lines if "INVALID.ULB" not in line]
    cut = [line for line in lines if "INVALID.ULB" in line][0][:20]
    report.write_text("\n".join(kept) + "\n" + cut)
    second = run(BATCH, tree, report, "--pool", "process")
    assert "1 archives tested, 2 skipped" in second.stderr
    redone = [json.loads(line) for line in report.read_text().splitlines()[len(kept) + 1:]]
    assert [os.path.basename(r["archive"]) for r in redone] == ["INVALID.ULB"]

    # with salvage, the damaged archive's intact entry is found and its hash given
    (tmp_path / "salvaged.jsonl").unlink(missing_ok=True)
    run(BATCH, tree, tmp_path / "salvaged.jsonl", "--salvage")
    salvaged = [json.loads(line) for line in (tmp_path / "salvaged.jsonl").read_text().splitlines()]
    record = [r for r in salvaged if r["archive"].endswith("damaged.ulb")][0]
    assert [e["name"] for e in record["entries"]] == ["A.TXT"] and len(record["damage"]) == 1
