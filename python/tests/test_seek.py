import io
import os
import subprocess
import time
import tracemalloc

import pytest

import ulb
from ulbbuild import Block, Entry, Trailer, build, pattern_bytes, stored_entry, word_text

# Three blocks of the builder (a short one in the middle), or what the writer codes.
DATA = pattern_bytes(20000, 1) + pattern_bytes(7, 2) + pattern_bytes(12345, 3)
TEXT = word_text(100000, 4)


def stored_archive(path):
    path.write_bytes(build([
        stored_entry(b"FIRST", b"before it"),
        Entry(b"DATA.BIN", [Block(DATA[:20000]), Block(DATA[20000:20007]),
                            Block(DATA[20007:])]),
        stored_entry(b"LAST", b"after it")]))
    return DATA


def coded_archive(path, method):
    with ulb.UlbFile(path, "w", level=1, method=method) as archive:
        archive.writestr(ulb.UlbInfo("FIRST"), b"before it")
        archive.writestr(ulb.UlbInfo("DATA.BIN"), TEXT)
        archive.writestr(ulb.UlbInfo("LAST"), b"after it")
    return TEXT


ARCHIVES = {"stored": stored_archive, "pairs": lambda p: coded_archive(p, "pairs"),
            "lzw": lambda p: coded_archive(p, "lzw")}

# (read first, offset, whence, the position it gives): each from a stream that has handed
# out the first bytes; "all" reads to the end first, so that the stream let go of its reader.
SEEKS = [
    (25000, 0, io.SEEK_SET, 0),
    (25000, 12345, io.SEEK_SET, 12345),
    (25000, 20000, io.SEEK_SET, 20000),          # a block's first byte
    (25000, 20003, io.SEEK_SET, 20003),          # inside the short block
    (25000, -5000, io.SEEK_CUR, 20000),
    (25000, -100, io.SEEK_CUR, 24900),           # back inside the chunk in hand
    (25000, 0, io.SEEK_CUR, 25000),
    (25000, 3000, io.SEEK_CUR, 28000),
    (25000, -10, io.SEEK_END, "size - 10"),
    (25000, 0, io.SEEK_END, "size"),
    (0, 100, io.SEEK_END, "size + 100"),         # past the end: reads give b""
    (0, 1 << 40, io.SEEK_SET, 1 << 40),
    ("all", 0, io.SEEK_SET, 0),
    ("all", 17, io.SEEK_SET, 17),
    ("all", -20, io.SEEK_END, "size - 20"),
]


@pytest.mark.parametrize("salvage", [False, True])
@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("kind", ARCHIVES)
def test_seek_and_tell(tmp_path, kind, threads, salvage):
    data = ARCHIVES[kind](tmp_path / "a.ulb")
    size = len(data)
    with ulb.UlbFile(tmp_path / "a.ulb", threads=threads, salvage=salvage) as archive:
        for first, offset, whence, expected in SEEKS:
            if isinstance(expected, str):
                expected = eval(expected, {"size": size})
            row = (first, offset, whence)
            with archive.open("DATA.BIN") as stream:
                assert stream.seekable()
                handed = stream.read() if first == "all" else stream.read(first)
                assert stream.tell() == len(handed), row
                assert stream.seek(offset, whence) == expected, row
                assert stream.tell() == expected, row
                assert stream.read(3000) == data[expected:expected + 3000], row
                assert stream.tell() == min(expected + 3000, max(size, expected)), row
                # and back to the start: every byte again, checked against the trailer
                stream.seek(0)
                assert stream.read() == data, row
                assert archive.getinfo("DATA.BIN").valid is True, row
        assert archive.read("LAST") == b"after it"


def test_seek_refusals(tmp_path):
    stored_archive(tmp_path / "a.ulb")
    with ulb.UlbFile(tmp_path / "a.ulb") as archive:
        stream = archive.open("DATA.BIN")
        stream.read(10)
        for offset, whence in ((-1, io.SEEK_SET), (-11, io.SEEK_CUR),
                               (-len(DATA) - 1, io.SEEK_END)):
            with pytest.raises(ValueError, match="negative"):
                stream.seek(offset, whence)
        with pytest.raises(ValueError, match="whence"):
            stream.seek(0, 3)
        assert stream.tell() == 10 and stream.read(5) == DATA[10:15]
        stream.close()
        with pytest.raises(ValueError):
            stream.seek(0)
        with pytest.raises(ValueError):
            stream.tell()


@pytest.mark.parametrize("salvage", [False, True])
def test_seeking_a_damaged_entry_keeps_the_verdict(tmp_path, salvage):
    # The trailer's checksum is wrong: the read that reaches the end after every block was
    # decoded says so, in whatever order the blocks were read.
    entry = stored_entry(b"BAD.BIN", DATA)
    right = entry.right_trailer()
    entry.trailer = Trailer(right.entry_size, right.date_time, right.checksum ^ 1)
    (tmp_path / "bad.ulb").write_bytes(build([entry]))
    with ulb.UlbFile(tmp_path / "bad.ulb", salvage=salvage) as archive:
        with archive.open("BAD.BIN") as stream:
            stream.seek(20000)
            assert stream.read(100) == DATA[20000:20100]
            stream.seek(0)
            with pytest.raises(ulb.InvalidEntry) as caught:
                stream.read()
            assert caught.value.reason == "checksum"


def test_read_n_costs_what_the_entry_holds(tmp_path):
    # read(1 << 34) of a 6-byte entry made 16 GB ready before it read.
    (tmp_path / "small.ulb").write_bytes(build([stored_entry(b"SIX", b"123456")]))
    understated = Entry(b"MORE", [Block(b"0123456789")], trailer=Trailer(3, 0, 0))
    (tmp_path / "more.ulb").write_bytes(build([understated]))
    with ulb.UlbFile(tmp_path / "small.ulb") as archive:
        tracemalloc.start()
        try:
            with archive.open("SIX") as stream:
                assert stream.read(2) == b"12"
                assert stream.read(1 << 34) == b"3456"
                assert stream.read(1 << 34) == b""
                stream.seek(1)
                assert stream.read(1 << 40) == b"23456"
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        assert peak < 1 << 20
    with ulb.UlbFile(tmp_path / "more.ulb") as archive, archive.open("MORE") as stream:
        # a trailer that says 3 bytes does not cut what the blocks hold
        assert stream.read(8) == b"01234567"


def _many(path, count):
    with ulb.UlbFile(path, "w", method="stored") as archive:
        for k in range(count):
            archive.writestr(ulb.UlbInfo(f"F{k}.TXT"), b"entry %d " % k * 20)


def _timed(archive, names):
    start = time.perf_counter()
    for name in names:
        archive.read(name)
    return time.perf_counter() - start


@pytest.mark.parametrize("salvage", [False, True])
def test_any_order_costs_what_forward_costs(tmp_path, salvage):
    # Each entry is gone to by its offset: reading in reverse walked from the first entry
    # each time (4000 entries: 85 times as long as forward; under salvage 285 times). Best
    # of three runs of each, in one archive, so that a busy machine slows both alike.
    _many(tmp_path / "many.ulb", 3000)
    with ulb.UlbFile(tmp_path / "many.ulb", salvage=salvage) as archive:
        names = archive.namelist()
        assert [archive.read(name) for name in reversed(names[-3:])] == \
            [b"entry %d " % k * 20 for k in (2999, 2998, 2997)]
        forward = min(_timed(archive, names) for _ in range(3))
        backward = min(_timed(archive, names[::-1]) for _ in range(3))
        scattered = names[::7] + names[3::7] + names[1::7]
        shuffled = min(_timed(archive, scattered[::-1]) for _ in range(3))
    assert backward < 5 * forward and shuffled < 5 * forward, (forward, backward, shuffled)


def test_an_archive_through_a_pipe(tmp_path):
    # A stream is copied into a nameless file, never into memory, and read from there in any
    # order; its entries' streams seek.
    entries = [stored_entry(b"BIG%d" % k, pattern_bytes(1 << 20, k)) for k in range(6)]
    (tmp_path / "p.ulb").write_bytes(build(entries))
    process = subprocess.Popen(["cat", str(tmp_path / "p.ulb")], stdout=subprocess.PIPE)
    try:
        tracemalloc.start()
        try:
            archive = ulb.UlbFile(process.stdout)
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        with archive:
            assert peak < 3 << 20     # the archive is 6 MiB
            assert [archive.read(info) for info in archive.infolist()[::-1]] == \
                [e.data() for e in entries[::-1]]
            with archive.open("BIG3") as stream:
                stream.seek(-5, io.SEEK_END)
                assert stream.read() == entries[3].data()[-5:]
    finally:
        process.stdout.close()
        assert process.wait() == 0
