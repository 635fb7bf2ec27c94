import errno
import io
import os
import subprocess
import sys
import threading

import pytest

import ulb
import ulb._native as E
from conftest import set_mtime
from ulbbuild import build, pattern_bytes, stored_entry, word_text

FILES = {
    "TEXT.TXT": (word_text(150000, 1), (1994, 3, 5, 14, 7, 30)),
    "RANDOM.BIN": (pattern_bytes(30000, 2), (2001, 12, 24, 9, 41, 0)),
    "SMALL": (b"x", (1999, 12, 31, 23, 59, 58)),
    "EMPTY.DAT": (b"", (1980, 1, 1, 0, 0, 0)),
}


@pytest.fixture
def files(tmp_path):
    for name, (data, stamp) in FILES.items():
        (tmp_path / name).write_bytes(data)
        set_mtime(tmp_path / name, *stamp)
    return tmp_path


@pytest.mark.parametrize("level,method,threads", [
    (1, "auto", 1), (6, "auto", 0), (9, "auto", 3), (6, "stored", 1), (6, "pairs", 2),
    (6, "lzw", 0),
])
def test_written_archive_equals_ulba_a(files, run_ulba, level, method, threads):
    run_ulba("a", f"-{level}", "-m", method, "ulba.ulb", *FILES, cwd=files)
    expected = (files / "ulba.ulb").read_bytes()

    with ulb.UlbFile(files / "write.ulb", "w", level=level, method=method,
                     threads=threads) as archive:
        for name in FILES:
            archive.write(files / name)
    with ulb.UlbFile(files / "writestr.ulb", "w", level=level, method=method,
                     threads=threads) as archive:
        for name, (data, stamp) in FILES.items():
            archive.writestr(ulb.UlbInfo(name, stamp), data)
    memory = io.BytesIO()
    with ulb.UlbFile(memory, "w", level=level, method=method, threads=threads) as archive:
        for name, (data, stamp) in FILES.items():
            archive.writestr(ulb.UlbInfo(name, stamp), memoryview(bytearray(data)))

    assert (files / "write.ulb").read_bytes() == expected
    assert (files / "writestr.ulb").read_bytes() == expected
    assert memory.getvalue() == expected


def test_infolist_of_a_written_archive(files):
    with ulb.UlbFile(files / "new.ulb", "w", threads=2) as archive:
        for name in FILES:
            archive.write(files / name)
            # what the writer refuses in between leaves no trace in the list
            with pytest.raises(ValueError):
                archive.writestr(name.lower(), b"a repeat")
            with pytest.raises(FileNotFoundError):
                archive.write(files / "absent")
        archive.writestr("LAST", "text as UTF-8: é")
        written = archive.infolist()
        assert archive.namelist() == [*FILES, "LAST"]
    with ulb.UlbFile(files / "new.ulb") as archive:
        for before, after in zip(written, archive.infolist()):
            assert (before.filename, before.offset, before.file_size, before.compress_size,
                    before.checksum, before.date_time, before.methods) == \
                (after.filename, after.offset, after.file_size, after.compress_size,
                 after.checksum, after.date_time, after.methods)
        assert archive.read("LAST") == "text as UTF-8: é".encode()


@pytest.mark.parametrize("name,status", [
    ("", E.E_NAME_EMPTY),
    ("FIFTEEN_CHARS.X", E.E_NAME_LENGTH),
    ("ééééééééééééééé", E.E_NAME_LENGTH),   # one byte each in code page 437: one too many
    ("DIR/FILE", E.E_NAME_SEPARATOR),
    ("DIR\\FILE", E.E_NAME_SEPARATOR),
    ("C:FILE", E.E_NAME_SEPARATOR),
    ("TAB\tNAME", E.E_NAME_CONTROL),
    ("DEL\x7f", E.E_NAME_CONTROL),
    ("NUL\0CUT", E.E_NAME_CONTROL),   # not cut short at the NUL
    ("€URO", E.E_NAME_CHARSET),
    ("first.txt", E.E_NAME_REPEATED),   # FIRST.TXT is there: DOS holds them equal
])
def test_names_the_format_cannot_hold(name, status, tmp_path):
    with ulb.UlbFile(tmp_path / "refused.ulb", "w") as archive:
        archive.writestr(ulb.UlbInfo("FIRST.TXT"), b"1")
        with pytest.raises(ValueError) as raised:
            archive.writestr(ulb.UlbInfo(name), b"refused")
        assert repr(name) in str(raised.value)
        assert E.status_string(status) in str(raised.value)
        archive.writestr(ulb.UlbInfo("LAST.TXT"), b"2")
        assert archive.namelist() == ["FIRST.TXT", "LAST.TXT"]
    with ulb.UlbFile(tmp_path / "plain.ulb", "w") as archive:
        archive.writestr(ulb.UlbInfo("FIRST.TXT"), b"1")
        archive.writestr(ulb.UlbInfo("LAST.TXT"), b"2")
    assert (tmp_path / "refused.ulb").read_bytes() == (tmp_path / "plain.ulb").read_bytes()


def test_names_at_the_limits(tmp_path):
    with ulb.UlbFile(tmp_path / "names.ulb", "w") as archive:
        archive.writestr(ulb.UlbInfo("FOURTEEN_CHARS"), b"a")
        archive.writestr(ulb.UlbInfo("éééééééééééééé"), b"b")
        archive.writestr(ulb.UlbInfo(b"\x82\xff\x01RAW"), b"c")   # bytes stored as they are
    with ulb.UlbFile(tmp_path / "names.ulb") as archive:
        raw = [info.raw_name for info in archive.infolist()]
        assert raw == [b"FOURTEEN_CHARS", b"\x82" * 14, b"\x82\xff\x01RAW"]
        assert archive.read(b"\x82\xff\x01RAW") == b"c"


def test_write_of_what_is_not_a_file(tmp_path):
    (tmp_path / "sub").mkdir()
    with ulb.UlbFile(tmp_path / "x.ulb", "w") as archive:
        archive.writestr("FIRST", b"1")
        with pytest.raises(IsADirectoryError):
            archive.write(tmp_path / "sub")
        with pytest.raises(FileNotFoundError) as raised:
            archive.write(tmp_path / "absent")
        assert raised.value.filename == str(tmp_path / "absent")
        # a NUL would end the path or the name early: "REAL" would be stored
        (tmp_path / "REAL").write_bytes(b"real")
        for path, arcname in ((f"{tmp_path}/REAL\0.BAK", None), (tmp_path / "REAL", "REAL\0X")):
            with pytest.raises(ValueError):
                archive.write(path, arcname)
        archive.writestr("LAST", b"2")   # nothing of them was written; the writer goes on
    assert ulb.UlbFile(tmp_path / "x.ulb").namelist() == ["FIRST", "LAST"]


def test_archive_takes_its_name_only_when_closed(tmp_path):
    path = tmp_path / "late.ulb"
    archive = ulb.UlbFile(path, "w")
    archive.writestr("A", b"a" * 100000)
    assert not path.exists()
    archive.close()
    assert ulb.UlbFile(path).read("A") == b"a" * 100000


def test_exception_in_with_leaves_nothing(tmp_path):
    path = tmp_path / "old.ulb"
    with ulb.UlbFile(path, "w") as archive:
        archive.writestr("OLD", b"old")
    before = path.read_bytes()
    for mode in ("w", "a"):
        with pytest.raises(RuntimeError):
            with ulb.UlbFile(path, mode) as archive:
                archive.writestr("NEW", b"new")
                raise RuntimeError("stop")
        assert path.read_bytes() == before
    with pytest.raises(RuntimeError):
        with ulb.UlbFile(tmp_path / "never.ulb", "w") as archive:
            archive.writestr("NEW", b"new")
            raise RuntimeError("stop")
    assert os.listdir(tmp_path) == ["old.ulb"]


def test_modes_w_and_x_with_an_archive_there(tmp_path):
    path = tmp_path / "there.ulb"
    with ulb.UlbFile(path, "x") as archive:
        archive.writestr("ONE", b"1")
    with pytest.raises(FileExistsError):
        ulb.UlbFile(path, "x")
    with ulb.UlbFile(path, "w") as archive:
        archive.writestr("TWO", b"2")
    assert ulb.UlbFile(path).namelist() == ["TWO"]


def test_writing_into_a_pipe(tmp_path):
    out = tmp_path / "piped.ulb"
    with open(out, "wb") as sink:
        process = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=sink)
        with ulb.UlbFile(process.stdin, "w") as archive:
            archive.writestr(ulb.UlbInfo("PIPED"), word_text(50000, 3))
        process.stdin.close()
        assert process.wait() == 0
    with ulb.UlbFile(tmp_path / "direct.ulb", "w") as archive:
        archive.writestr(ulb.UlbInfo("PIPED"), word_text(50000, 3))
    assert out.read_bytes() == (tmp_path / "direct.ulb").read_bytes()


class Sink(io.RawIOBase):
    """A raw stream over bytes in memory whose write takes as many bytes as answer(size)
    says (None and 0 too), or raises the exception it gives."""

    def __init__(self, answer, initial=b"", fd=None):
        super().__init__()
        self.store = io.BytesIO(initial)
        self.answer = answer
        self.fd = fd

    def readable(self):
        return True

    def writable(self):
        return True

    def seekable(self):
        return True

    def readinto(self, buffer):
        return self.store.readinto(buffer)

    def seek(self, offset, whence=io.SEEK_SET):
        return self.store.seek(offset, whence)

    def truncate(self, size=None):
        return self.store.truncate(size)

    def fileno(self):
        if self.fd is None:
            raise io.UnsupportedOperation("fileno")
        return self.fd

    def write(self, data):
        taken = self.answer(len(data))
        if isinstance(taken, BaseException):
            raise taken
        if taken:
            self.store.write(bytes(memoryview(data)[:taken]))
        return taken


class PlainSink:
    """The file protocol before io: write takes everything and returns nothing."""

    def __init__(self, initial=b""):
        self.store = io.BytesIO(initial)

    def __getattr__(self, name):
        return getattr(self.store, name)

    def write(self, data):
        self.store.write(data)


OLD_IN_MEMORY = build([stored_entry(b"OLD.TXT", word_text(5000, 9)), stored_entry(b"TEXT.TXT", b"x")])


def write_sample(file, mode):
    with ulb.UlbFile(file, mode) as archive:
        archive.writestr(ulb.UlbInfo("TEXT.TXT"), word_text(30000, 4))
        archive.writestr(ulb.UlbInfo("RANDOM.BIN"), pattern_bytes(20000, 6))


@pytest.mark.parametrize("mode", ["w", "a"])
@pytest.mark.parametrize("make,failure", [
    (lambda old, _: Sink(lambda size: min(size, 1000), old), None),
    (lambda old, _: Sink(lambda size: min(size, 3), old), None),
    (lambda old, _: PlainSink(old), None),
    (lambda old, _: Sink(lambda size: 0, old), (OSError, "returned 0")),
    (lambda old, _: Sink(lambda size: size + 1, old), (OSError, "returned")),
    (lambda old, _: Sink(lambda size: None, old), (BlockingIOError, "no descriptor")),
    (lambda old, ready: Sink(lambda size: None, old, ready),
     (BlockingIOError, "descriptor is ready")),
    (lambda old, _: Sink(lambda size: OSError(errno.ENOSPC, "No space left on device"), old),
     (OSError, "No space left")),
], ids=["takes 1000 a call", "takes 3 a call", "write returns nothing", "takes none",
        "claims more", "would block, no descriptor", "would block, descriptor ready",
        "fails"])
def test_file_objects_that_take_part_of_a_write(make, failure, mode):
    # The archive goes to a file object in one piece at close(): all of it, or an error.
    old = OLD_IN_MEMORY if mode == "a" else b""
    expected = io.BytesIO(old)
    write_sample(expected, mode)
    ready = os.open(os.devnull, os.O_WRONLY | os.O_CLOEXEC)   # always writable
    try:
        sink = make(old, ready)
        if failure is None:
            write_sample(sink, mode)
            assert sink.store.getvalue() == expected.getvalue()
        else:
            with pytest.raises(failure[0], match=failure[1]):
                write_sample(sink, mode)
    finally:
        os.close(ready)


class NonBlockingPipe(io.FileIO):
    """The writing end of a pipe that does not block: write gives None when it is full, the
    first time of which lets the reader start."""

    def __init__(self, fd, full):
        super().__init__(fd, "wb")
        self.full = full

    def write(self, data):
        count = super().write(data)
        if count is None:
            self.full.set()
        return count


@pytest.mark.parametrize("buffered", [False, True], ids=["raw", "buffered"])
def test_writing_into_a_pipe_that_does_not_block(buffered, tmp_path):
    # More than a pipe holds: a raw stream gives None, a buffered one BlockingIOError, until
    # the reader makes room; the writer waits for that and goes on.
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    full = threading.Event()
    received = bytearray()

    def drain():
        full.wait()
        while chunk := os.read(read_end, 1 << 16):
            received.extend(chunk)

    reader = threading.Thread(target=drain)
    reader.start()
    raw = NonBlockingPipe(write_end, full)
    sink = io.BufferedWriter(raw) if buffered else raw
    try:
        with ulb.UlbFile(sink, "w", method="stored") as archive:
            archive.writestr(ulb.UlbInfo("RANDOM.BIN"), pattern_bytes(400000, 7))
    finally:
        full.set()
        os.set_blocking(write_end, True)   # so that what a buffer holds still goes out
        sink.close()
        reader.join()
        os.close(read_end)
    assert full.is_set()
    expected = io.BytesIO()
    with ulb.UlbFile(expected, "w", method="stored") as archive:
        archive.writestr(ulb.UlbInfo("RANDOM.BIN"), pattern_bytes(400000, 7))
    assert bytes(received) == expected.getvalue()


def test_writing_a_closed_archive_is_refused(tmp_path):
    archive = ulb.UlbFile(tmp_path / "c.ulb", "w")
    archive.close()
    with pytest.raises(ValueError):
        archive.writestr("A", b"a")
    with pytest.raises(ValueError):
        ulb.UlbFile(tmp_path / "c.ulb").writestr("A", b"a")


# ---- updates -----------------------------------------------------------------------------

UPDATE_FILES = {"A.TXT": b"first\n" * 1000, "B.TXT": word_text(40000, 5), "C.BIN": b"c" * 10}


@pytest.fixture
def old_archive(tmp_path, run_ulba):
    for index, (name, data) in enumerate(UPDATE_FILES.items()):
        (tmp_path / name).write_bytes(data)
        set_mtime(tmp_path / name, 1995, 1, 1 + index, 12, 0, 0)
    run_ulba("a", "old.ulb", *UPDATE_FILES)
    # what the update brings: a new file, a name given again, and one given again in
    # another case, the same name to DOS
    new = tmp_path / "new"
    new.mkdir()
    for index, (name, data) in enumerate([("D.TXT", b"new file " * 300), ("c.bin", b"c"),
                                          ("B.TXT", b"B replaced")]):
        (new / name).write_bytes(data)
        set_mtime(new / name, 2020, 5, 6, 7, 8, 10 + 2 * index)
    return tmp_path / "old.ulb"


UPDATE_ORDER = ["A.TXT", "B.TXT", "c.bin", "D.TXT"]


def test_update_equals_ulba_a(old_archive, run_ulba, tmp_path):
    expected = tmp_path / "expected.ulb"
    expected.write_bytes(old_archive.read_bytes())
    run_ulba("a", expected, "D.TXT", "c.bin", "B.TXT", cwd=tmp_path / "new")

    with ulb.UlbFile(old_archive, "a") as archive:
        for name in ("D.TXT", "c.bin", "B.TXT"):
            archive.write(tmp_path / "new" / name)
        assert archive.namelist() == UPDATE_ORDER
    assert old_archive.read_bytes() == expected.read_bytes()
    with ulb.UlbFile(old_archive) as archive:
        assert archive.read("B.TXT") == b"B replaced" and archive.testarchive() is None

    # the same into a file object, and from bytes given by writestr
    memory = io.BytesIO(b"kept before it" + (tmp_path / "old.ulb").read_bytes())
    memory.seek(len(b"kept before it"))
    with ulb.UlbFile(memory, "a") as archive:
        archive.writestr(ulb.UlbInfo("ZZZ"), b"z")
        archive.writestr(ulb.UlbInfo("A.TXT"), b"a again")
    with ulb.UlbFile(io.BytesIO(memory.getvalue()[len(b"kept before it"):])) as archive:
        assert archive.namelist() == UPDATE_ORDER + ["ZZZ"]
        assert archive.read("A.TXT") == b"a again"
    assert memory.getvalue().startswith(b"kept before it")


def test_update_of_names_an_old_archive_holds_twice(make_archive, run_ulba, tmp_path):
    # Other writers let names through that DOS holds equal: the first is replaced, the later
    # ones stay, and that is said.
    old = make_archive([stored_entry(b"X.TXT", b"1"), stored_entry(b"KEEP", b"k"),
                        stored_entry(b"x.txt", b"2"), stored_entry(b"y", b"3"),
                        stored_entry(b"Y", b"4")], name="twice.ulb")
    expected = tmp_path / "expected.ulb"
    expected.write_bytes(old.read_bytes())
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "X.txt").write_bytes(b"new")
    set_mtime(tmp_path / "src" / "X.txt", 2000, 1, 1, 0, 0, 0)
    said = run_ulba("a", expected, "X.txt", cwd=tmp_path / "src", check=False)
    assert said.returncode == 1   # done, with a warning
    with ulb.UlbFile(old, "a") as archive:
        with pytest.warns(ulb.UlbWarning, match="more than once"):
            archive.write(tmp_path / "src" / "X.txt")
        assert archive.namelist() == ["X.txt", "KEEP", "x.txt", "y", "Y"]
    assert old.read_bytes() == expected.read_bytes()


def test_update_copies_untouched_entries_byte_for_byte(old_archive, tmp_path):
    old = old_archive.read_bytes()
    with ulb.UlbFile(old_archive) as archive:
        spans = [(i.offset, i.length) for i in archive.infolist()]
    with ulb.UlbFile(old_archive, "a", level=1, method="stored") as archive:
        archive.writestr(ulb.UlbInfo("NEW"), b"new")
    new = old_archive.read_bytes()
    assert new[4:4 + sum(length for _, length in spans)] == old[4:]


def test_update_that_writes_nothing_leaves_the_file(old_archive):
    before = os.stat(old_archive)
    with ulb.UlbFile(old_archive, "a") as archive:
        assert archive.namelist() == list(UPDATE_FILES)
    after = os.stat(old_archive)
    assert (before.st_ino, before.st_mtime_ns) == (after.st_ino, after.st_mtime_ns)


@pytest.mark.parametrize("obstacle", ["write-protected", "hard-linked"])
def test_update_refused_before_any_work(old_archive, tmp_path, obstacle):
    before = old_archive.read_bytes()
    if obstacle == "write-protected":
        old_archive.chmod(0o444)   # refused even to root, as ulba refuses it
        expected = PermissionError
    else:
        os.link(old_archive, tmp_path / "other name")
        expected = OSError
    with pytest.raises(expected):
        ulb.UlbFile(old_archive, "a")
    assert old_archive.read_bytes() == before


def test_one_writer_of_an_archive_at_a_time(old_archive):
    # The library makes a second writer wait for the first; in one process it would wait
    # for itself.
    with ulb.UlbFile(old_archive, "a") as first:
        for mode in ("a", "w"):
            with pytest.raises(OSError) as raised:
                ulb.UlbFile(old_archive, mode)
            assert raised.value.errno == errno.EBUSY
        first.writestr(ulb.UlbInfo("LATER"), b"l")
    with ulb.UlbFile(old_archive, "a") as second:   # free again
        assert second.namelist()[-1] == "LATER"


# Run in a child, so that its peak resident memory is its own: the archive (an update with a
# small old one) and the peak of the whole run, with a large entry streamed into it. The peak
# is VmHWM, which starts afresh with the program: ru_maxrss keeps, across exec, the peak of
# the process it was started from (pytest's own, 350 MB under AddressSanitizer).
STREAMED = 256 << 20
STREAMING_CHILD = """
import os, sys
import ulb
mode, name, path, size = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
if mode == "a":
    with ulb.UlbFile(path, "w") as archive:
        for old in ("OLD.TXT", "BIG.BIN", "LAST"):
            archive.writestr(ulb.UlbInfo(old), old.encode() * 100)
chunk = os.urandom(1 << 22)
with ulb.UlbFile(path, mode, level=1, method="stored", threads=4) as archive:
    with archive.open(ulb.UlbInfo(name), "w") as entry:
        for _ in range(size // len(chunk)):
            entry.write(chunk)
with open("/proc/self/status") as status:
    print(next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) * 1024)
"""


@pytest.mark.parametrize("mode,name,names", [
    ("w", "NEW.BIN", ["NEW.BIN"]),
    ("a", "NEW.BIN", ["OLD.TXT", "BIG.BIN", "LAST", "NEW.BIN"]),
    ("a", "BIG.BIN", ["OLD.TXT", "BIG.BIN", "LAST"]),
], ids=["new archive", "update, appended", "update, replacing"])
def test_large_entry_streams_in_bounded_memory(tmp_path, mode, name, names):
    # An update codes its new entries into a scratch file, as a new archive codes them into
    # its own; held in memory, they made the peak twice their size. Memory does not depend
    # on the machine's load, so the bound keeps wide margins both ways: the peak of the whole
    # child, interpreter and all, is 0.08 of the data here (0.21 under AddressSanitizer), and
    # was 2.1 in an update before.
    path = tmp_path / "large.ulb"
    child = subprocess.run([sys.executable, "-c", STREAMING_CHILD, mode, name, str(path),
                            str(STREAMED)], capture_output=True, text=True, check=True)
    peak = int(child.stdout)
    assert peak / STREAMED < 0.5, f"peak resident {peak} bytes for {STREAMED} streamed"
    with ulb.UlbFile(path) as archive:
        assert archive.namelist() == names
        assert archive.getinfo(name).file_size == STREAMED


def test_update_of_what_is_not_an_archive(tmp_path):
    (tmp_path / "text.ulb").write_bytes(b"just some text, no archive\n")
    with pytest.raises(ulb.BadArchive):
        ulb.UlbFile(tmp_path / "text.ulb", "a")
    assert (tmp_path / "text.ulb").read_bytes() == b"just some text, no archive\n"
    with ulb.UlbFile(tmp_path / "fresh.ulb", "a") as archive:   # none there: a new one
        archive.writestr("ONLY", b"1")
    assert ulb.UlbFile(tmp_path / "fresh.ulb").read("ONLY") == b"1"


def test_open_for_writing_and_raw_names_from_files(tmp_path):
    text = word_text(70000, 8)
    stamp = (2001, 2, 3, 4, 5, 6)
    (tmp_path / "raw source").write_bytes(b"stored under bytes that are no text")
    set_mtime(tmp_path / "raw source", *stamp)
    with ulb.UlbFile(tmp_path / "stream.ulb", "w") as archive:
        with archive.open(ulb.UlbInfo("STREAM.TXT", stamp), "w") as entry:
            for at in range(0, len(text), 6000):
                assert entry.write(memoryview(text)[at:at + 6000]) == len(text[at:at + 6000])
            # one entry at a time
            with pytest.raises(ValueError):
                archive.writestr("OTHER", b"x")
            with pytest.raises(ValueError):
                archive.close()
        archive.write(tmp_path / "raw source", arcname=b"\x82\x01RAW")
    with ulb.UlbFile(tmp_path / "whole.ulb", "w") as archive:
        archive.writestr(ulb.UlbInfo("STREAM.TXT", stamp), text)
        archive.writestr(ulb.UlbInfo(b"\x82\x01RAW", stamp), b"stored under bytes that are no text")
    assert (tmp_path / "stream.ulb").read_bytes() == (tmp_path / "whole.ulb").read_bytes()
