"""python3 -m ulb, run as a program."""
import os
import subprocess
import sys

import pytest

import ulb
from conftest import SOURCE
from ulbbuild import Block, Entry, Trailer, build, entry_offsets, stored_entry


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
    assert tested.returncode == 2
    assert "The following enclosed file is corrupted: 'BAD.TXT' (checksum)" in tested.stdout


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


def failing(entry, size, checksum):
    """entry with a trailer that is wrong in its size, its checksum or both."""
    right = entry.right_trailer()
    entry.trailer = Trailer(right.entry_size + size, right.date_time, right.checksum ^ checksum)
    return entry


def cut_short():
    """Whole blocks, then the archive ends where the next block's header would be."""
    return build([stored_entry(b"GOOD.TXT", b"good"),
                  Entry(b"CUT.TXT", [Block(b"x" * 100), Block(b"y" * 50)], terminated=False,
                        trailer_bytes=0)])


def broken_header():
    entries = [stored_entry(b"ONE.TXT", b"one"), stored_entry(b"TWO.TXT", b"two")]
    data = bytearray(build(entries))
    data[entry_offsets(entries)[1]] = 0x0F   # a name length of 15
    return bytes(data)


ARCHIVES = {
    "good": lambda: build([stored_entry(b"README.TXT", b"read me")]),
    "two invalid": lambda: build([failing(stored_entry(b"SIZE.TXT", b"size"), 1, 0),
                                  stored_entry(b"GOOD.TXT", b"good"),
                                  failing(stored_entry(b"BOTH.TXT", b"both"), 1, 5)]),
    "undecodable": lambda: build([Entry(b"BAD.BIN", [Block(b"\xff" * 40, method=2)]),
                                  failing(stored_entry(b"LATER.TXT", b"later"), 0, 1)]),
    "partial": cut_short,
    "broken header": broken_header,
}

# (archive, python3 -m ulb's words, ulba's, the status both give, what stdout holds, what
# stderr holds): the options anywhere on the line, every bad entry named with ulba's reason.
STATUSES = [
    ("good", ["-t", "{a}"], ["t", "{a}"], 0, "Done testing\n", ""),
    ("good", ["{a}", "--salvage", "-t"], ["t", "--salvage", "{a}"], 0, "Done testing\n", ""),
    ("good", ["-l", "{a}", "-j", "2"], ["l", "{a}"], 0, "README.TXT", ""),
    ("two invalid", ["-t", "--salvage", "{a}"], ["t", "{a}", "--salvage"], 2,
     "The following enclosed file is corrupted: 'SIZE.TXT' (size)\n"
     "The following enclosed file is corrupted: 'BOTH.TXT' (size, checksum)\nDone testing\n",
     ""),
    ("two invalid", ["-e", "{a}", "-f", "out"], ["x", "-C", "out", "-f", "{a}"], 2, "",
     "ulb: BOTH.TXT: INVALID (size, checksum), written all the same\n"),
    ("two invalid", ["-l", "{a}"], ["l", "{a}"], 0, "BOTH.TXT", ""),
    ("undecodable", ["-t", "{a}"], ["t", "{a}"], 2,
     "The following enclosed file is corrupted: 'BAD.BIN'\n", "an LZW block does not decode"),
    ("partial", ["-t", "{a}", "--salvage"], ["t", "--salvage", "{a}"], 2,
     "The following enclosed file is corrupted: 'CUT.TXT' (partial)\nDone testing\n", ""),
    ("partial", ["-t", "{a}"], ["t", "{a}"], 2, "", "the archive ends inside a block header"),
    ("broken header", ["--salvage", "-l", "{a}"], ["l", "--salvage", "{a}"], 2,
     "damaged: bytes", ""),
    ("broken header", ["--salvage", "-t", "{a}"], ["t", "--salvage", "{a}"], 2,
     "1 damaged ranges skipped\nDone testing\n", ""),
    ("broken header", ["-t", "{a}"], ["t", "{a}"], 2, "", "damaged at offset"),
    ("broken header", ["-e", "{a}", "out", "--salvage"], ["x", "--salvage", "-C", "out", "{a}"],
     2, "", ""),
]


@pytest.mark.parametrize("case,python,ulba_args,status,stdout,stderr", STATUSES)
def test_statuses_as_ulba_gives_them(case, python, ulba_args, status, stdout, stderr, tmp_path,
                                     run_ulba):
    (tmp_path / "a.ulb").write_bytes(ARCHIVES[case]())
    (tmp_path / "out").mkdir()
    result = run("-m", "ulb", *(arg.format(a="a.ulb") for arg in python), cwd=tmp_path)
    assert result.returncode == status, result.stderr
    assert stdout in result.stdout and stderr in result.stderr
    if status == 0:
        assert result.stderr == ""
    assert run_ulba(*(arg.format(a="a.ulb") for arg in ulba_args), check=False).returncode == status


def test_an_unclosed_writer_warns_and_leaves_nothing(tmp_path):
    result = run("-W", "always::ResourceWarning", "-c", f"""
import gc, ulb
archive = ulb.UlbFile({str(tmp_path / "new.ulb")!r}, "w")
archive.writestr("A.TXT", b"a")
del archive
gc.collect()
print("after")
""")
    assert result.returncode == 0 and result.stdout == "after\n"
    assert "ResourceWarning: unclosed archive" in result.stderr and "new.ulb" in result.stderr
    assert os.listdir(tmp_path) == []


def test_version_is_the_projects(ulba):
    shown = subprocess.run([ulba, "--version"], capture_output=True, text=True).stdout
    assert shown == f"ulba {ulb.__version__}\n"
    assert ulb.__version__ == ulb.library_version
    with open(os.path.join(SOURCE, "include", "ulb.h")) as header:
        fields = dict(line.split()[1:3] for line in header
                      if line.startswith("#define ULB_VERSION_M") or
                      line.startswith("#define ULB_VERSION_PATCH"))
    assert ulb.__version__ == "{ULB_VERSION_MAJOR}.{ULB_VERSION_MINOR}.{ULB_VERSION_PATCH}" \
        .format(**fields)
    result = run("-m", "ulb", "--version")
    assert (result.returncode, result.stdout) == \
        (0, f"ulb {ulb.__version__} (libulb {ulb.__version__})\n")
