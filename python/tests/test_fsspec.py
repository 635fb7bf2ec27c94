"""ulb:// through fsspec: chained URLs, listing, reads at offsets, pickling, damage; pandas and
Dask reading through it."""
import io
import os
import pickle
import struct
import subprocess
import sys
import uuid

import pytest

import ulb
from conftest import SOURCE
from test_salvage import damaged
from ulbbuild import Trailer, stored_entry, word_text

fsspec = pytest.importorskip("fsspec", reason="fsspec is missing (apt-get install python3-fsspec)")

TEXT = word_text(100000, 7)
CSV = b"name,size\nREADME.TXT,370\nNOTES.TXT,26001\nLOGO.BIN,400\n"
SAMPLE = os.path.join(SOURCE, "examples", "sample.ulb")
# the package's metadata as the build makes it (python/site), where CTest puts it on the path
SITE = [os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep)
        if p.endswith("site")]


@pytest.fixture
def shelf(tmp_path):
    """An archive of a multi-block coded text, a CSV and, as another tool stored it, an entry
    whose name holds a "/" (a directory to fsspec)."""
    path = tmp_path / "shelf.ulb"
    with ulb.UlbFile(path, "w", level=1) as archive:
        archive.writestr(ulb.UlbInfo("BIG.TXT", (1995, 6, 7, 8, 9, 10)), TEXT)
        archive.writestr(ulb.UlbInfo("DATA.CSV"), CSV)
    body = path.read_bytes()[4:] + stored_entry(b"DOCS/A.TXT", b"in a directory\n").encode()
    path.write_bytes(struct.pack("<I", 4 + len(body)) + body)
    return path


@pytest.fixture
def memory_archive(shelf):
    memory = fsspec.filesystem("memory")
    path = f"/{uuid.uuid4().hex}.ulb"
    memory.pipe(path, shelf.read_bytes())
    yield path
    memory.rm(path)


@pytest.mark.parametrize("target", ["path", "file-url", "relative", "memory"])
def test_chained_urls_reach_an_entry(target, shelf, memory_archive, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    chained = {"path": str(shelf), "file-url": f"file://{shelf}", "relative": "shelf.ulb",
               "memory": f"memory://{memory_archive}"}[target]
    with fsspec.open(f"ulb://BIG.TXT::{chained}") as stream:
        assert stream.read() == TEXT
    with fsspec.open(f"ulb://DATA.CSV::{chained}", "rt") as text:
        assert text.readline() == "name,size\n"
    opened = fsspec.open_files(f"ulb://*.TXT::{chained}")
    assert [f.path for f in opened] == ["BIG.TXT"]
    with opened[0] as stream:
        assert stream.read(5) == TEXT[:5]


def test_a_file_object_is_read_at_offsets(shelf):
    """What http:// or s3:// hand over: a seekable file object that is no file of the system
    and no bytes in memory, read through it at the offsets the library asks for."""
    stream = io.BufferedReader(io.BytesIO(shelf.read_bytes()))
    fs = fsspec.filesystem("ulb", fo=stream, threads=2)
    assert fs.cat_file("BIG.TXT") == TEXT and fs.cat_file("BIG.TXT", 50000, 50100) == \
        TEXT[50000:50100]
    fs.close()
    assert not stream.closed   # the caller's, left open


def test_listing(shelf):
    fs = fsspec.filesystem("ulb", fo=str(shelf))
    assert fs.ls("") == ["BIG.TXT", "DATA.CSV", "DOCS/"]
    assert fs.ls("DOCS") == ["DOCS/A.TXT"]
    assert fs.find("") == ["BIG.TXT", "DATA.CSV", "DOCS/A.TXT"]
    assert fs.glob("*.TXT") == ["BIG.TXT"] and fs.glob("*/*.TXT") == ["DOCS/A.TXT"]
    info = fs.info("BIG.TXT")
    assert (info["name"], info["size"], info["type"], info["date_time"]) == \
        ("BIG.TXT", len(TEXT), "file", (1995, 6, 7, 8, 9, 10))
    assert 0 < info["compress_size"] < len(TEXT) and info["blocks"] == 5
    assert fs.info("DOCS")["type"] == "directory" and fs.isdir("DOCS")
    # a name matches as DOS matches names, under the entry's own
    assert fs.info("big.txt")["name"] == "BIG.TXT" and fs.cat_file("data.csv") == CSV
    assert fs.modified("BIG.TXT").timetuple()[:6] == (1995, 6, 7, 8, 9, 10)
    assert fs.size("DATA.CSV") == len(CSV)
    for absent in ("NONE.TXT", "DOCS/B.TXT"):
        assert not fs.exists(absent)
        with pytest.raises(FileNotFoundError):
            fs.cat_file(absent)
    with pytest.raises(ValueError, match="read only"):
        fs.open("NEW.TXT", "wb")


def test_a_name_given_twice_is_its_later_entry(make_archive):
    # as the archive's getinfo, zipfile and extracting everything give it (the first, before)
    path = make_archive([stored_entry(b"SAME.TXT", b"first"), stored_entry(b"OTHER", b"o"),
                         stored_entry(b"SAME.TXT", b"later")])
    with ulb.UlbFile(path) as archive:
        offset = archive.infolist()[2].offset
    fs = fsspec.filesystem("ulb", fo=str(path))
    assert fs.ls("", detail=False) == ["OTHER", "SAME.TXT"]
    assert fs.info("SAME.TXT")["offset"] == fs.info("same.txt")["offset"] == offset
    assert fs.cat_file("SAME.TXT") == fs.cat_file("same.txt") == b"later"
    with fs.open("SAME.TXT") as stream:
        assert stream.read() == b"later"


# (start, end) as cat_file takes them: None for an end of the entry, negative from its end
RANGES = [(None, None), (0, 10), (19990, 20010), (20000, 40000), (-5, None), (-30000, -20000),
          (99990, 200000), (len(TEXT), None), (150000, 150010), (5, 5)]


@pytest.mark.parametrize("start,end", RANGES)
def test_cat_file_ranges(start, end, shelf):
    fs = fsspec.filesystem("ulb", fo=str(shelf), threads=2)
    assert fs.cat_file("BIG.TXT", start, end) == TEXT[start:end]


def test_streams_seek(shelf):
    fs = fsspec.filesystem("ulb", fo=str(shelf))
    with fs.open("BIG.TXT") as stream:
        assert stream.seekable() and stream.size == len(TEXT)
        for offset, whence, length in [(45678, 0, 100), (-10, 2, 50), (-50000, 1, 20000),
                                       (3, 0, 3)]:
            at = stream.seek(offset, whence)
            assert stream.read(length) == TEXT[at:at + length]


def test_keys_tell_archives_and_entries_apart(shelf, tmp_path):
    other = tmp_path / "other.ulb"
    other.write_bytes(shelf.read_bytes())
    fs, copy = (fsspec.filesystem("ulb", fo=str(path)) for path in (shelf, other))
    keys = {fs.ukey("BIG.TXT"), fs.ukey("DATA.CSV"), copy.ukey("BIG.TXT")}
    assert len(keys) == 3 and fs.ukey("big.txt") == fs.ukey("BIG.TXT")
    with ulb.UlbFile(shelf, "a") as archive:
        archive.writestr(ulb.UlbInfo("BIG.TXT", (1995, 6, 7, 8, 9, 10)), TEXT[::-1])
    assert fsspec.filesystem("ulb", fo=str(shelf)).ukey("BIG.TXT") != fs.ukey("BIG.TXT")


def test_pickle_reopens_the_archive(shelf, memory_archive):
    for fo in (str(shelf), f"memory://{memory_archive}"):
        fs = fsspec.filesystem("ulb", fo=fo, salvage=True, threads=1)
        copy = pickle.loads(pickle.dumps(fs))
        assert copy is not fs and copy.archive is not fs.archive
        assert (copy.archive.salvage, copy.archive.threads) == (True, 1)
        assert copy.cat_file("BIG.TXT") == TEXT
    opened = pickle.loads(pickle.dumps(fsspec.open(f"ulb://DATA.CSV::{shelf}")))
    with opened as stream:
        assert stream.read() == CSV


def test_an_invalid_entry_raises_at_its_end(make_archive):
    bad = stored_entry(b"BAD.TXT", b"bytes that fail their trailer")
    bad.trailer = Trailer(29, bad.date_time, 1)
    path = make_archive([stored_entry(b"GOOD.TXT", b"good"), bad])
    fs = fsspec.filesystem("ulb", fo=str(path))
    assert fs.cat_file("GOOD.TXT") == b"good"
    with pytest.raises(ulb.InvalidEntry) as raised:
        fs.cat_file("BAD.TXT")
    assert raised.value.reason == "checksum"
    with fsspec.open(f"ulb://BAD.TXT::{path}") as stream:
        assert stream.read(5) == b"bytes"   # the check is at the end: nothing is said yet
        with pytest.raises(ulb.InvalidEntry):
            stream.read()


def test_salvage(make_archive):
    path = make_archive(damaged())
    with pytest.raises(ulb.BadArchive):
        fsspec.open(f"ulb://ONE.TXT::{path}").open()
    with fsspec.open(f"ulb://THREE.TXT::{path}", ulb={"salvage": True}) as stream:
        assert stream.read() == b"three " * 300
    fs = fsspec.filesystem("ulb", fo=str(path), salvage=True)
    assert fs.ls("") == ["ONE.TXT", "THREE.TXT"] and len(fs.damage) == 2


def test_entry_point_and_lazy_imports():
    """Installed (or from the build's metadata), fsspec finds ulb:// with no import of ulb;
    and the package alone never imports fsspec."""
    if not SITE:
        pytest.skip("the build's python/site is not on PYTHONPATH (CTest puts it there)")
    environment = {**os.environ, "PYTHONPATH": os.pathsep.join(
        [os.path.join(SOURCE, "python"), *SITE])}
    script = ("import sys, fsspec; assert 'ulb' not in sys.modules; "
              f"print(fsspec.open('ulb://README.TXT::{SAMPLE}').open().read()[:20])")
    shown = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                           env=environment)
    assert (shown.returncode, shown.stdout, shown.stderr) == (0, "b'This is the sample a'\n", "")
    alone = subprocess.run([sys.executable, "-c", "import sys, ulb; ulb.UlbFile(sys.argv[1])."
                            "read('README.TXT'); print(sorted(m for m in sys.modules if m in "
                            "('fsspec', 'dask', 'pandas', 'ulb.filesystem')))", SAMPLE],
                           capture_output=True, text=True, env=environment)
    assert (alone.returncode, alone.stdout) == (0, "[]\n"), alone.stderr


def test_pandas_reads_a_csv_inside(shelf):
    pandas = pytest.importorskip("pandas", reason="pandas is missing (apt-get install "
                                                  "python3-pandas)")
    frame = pandas.read_csv(f"ulb://DATA.CSV::{shelf}")
    assert list(frame.columns) == ["name", "size"]
    assert frame["size"].tolist() == [370, 26001, 400]


def test_dask_reads_text_of_entries_in_worker_processes(shelf):
    bag = pytest.importorskip("dask.bag", reason="dask is missing (apt-get install python3-dask)")
    text = b"".join(b"line %d\n" % n for n in range(5000))
    path = shelf.parent / "lines.ulb"
    with ulb.UlbFile(path, "w") as archive:
        for name in ("ONE.TXT", "TWO.TXT", "DATA.CSV"):
            archive.writestr(name, text if name != "DATA.CSV" else CSV)
    lines = bag.read_text(f"ulb://*.TXT::{path}", include_path=True, blocksize=20000)
    # in pieces of about 20000 bytes (reads at offsets), in processes of their own: each gets the
    # file system pickled and reopens the archive
    assert lines.npartitions == 2 * (len(text) // 20000)   # as dask cuts them
    got = lines.compute(scheduler="processes", num_workers=2)
    assert sorted(got) == sorted((line, name) for name in ("ONE.TXT", "TWO.TXT")
                                 for line in text.decode().splitlines(True))


def test_registered_at_import_without_the_entry_point():
    """From the sources alone (no metadata on the path): an fsspec imported before ulb learns
    ulb:// from import ulb, one imported after it from ulb.UlbFileSystem."""
    environment = {**os.environ, "PYTHONPATH": os.path.join(SOURCE, "python")}
    for script in ("import fsspec, ulb", "import ulb, fsspec; ulb.UlbFileSystem"):
        read = f"print(fsspec.open('ulb://README.TXT::{SAMPLE}').open().read()[:4])"
        result = subprocess.run([sys.executable, "-c", f"{script}; {read}"],
                                capture_output=True, text=True, env=environment)
        assert (result.returncode, result.stdout) == (0, "b'This'\n"), result.stderr
