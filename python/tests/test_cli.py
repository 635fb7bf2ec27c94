"""python3 -m ulb, run as a program."""
import os
import subprocess
import sys

import pytest

import ulb
from conftest import SOURCE
from ulbbuild import Trailer, build, stored_entry


def run(*args, cwd=None, timeout=None):
    environment = {**os.environ, "PYTHONPATH": os.path.join(SOURCE, "python"), "TZ": "UTC"}
    return subprocess.run([sys.executable, *map(str, args)], cwd=cwd, capture_output=True,
                          text=True, env=environment, timeout=timeout)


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
