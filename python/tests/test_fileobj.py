import errno
import io
import os

import pytest

import ulb
from ulbbuild import build, pattern_bytes, stored_entry

ENTRIES = [stored_entry(b"ONE.BIN", pattern_bytes(300000, 1)),
           stored_entry(b"TWO.TXT", b"two\r\n" * 1000), stored_entry(b"EMPTY", b"")]
ARCHIVE = build(ENTRIES)
PREFIX = b"not the archive"


class Source(io.RawIOBase):
    """A raw stream over bytes that reads at most `most` bytes a call and keeps the largest
    read it was asked for; seekable or not."""

    def __init__(self, data, seekable, most=7000):
        super().__init__()
        self.store = io.BytesIO(data)
        self.can_seek = seekable
        self.most = most
        self.largest = 0

    def readable(self):
        return True

    def seekable(self):
        return self.can_seek

    def seek(self, offset, whence=io.SEEK_SET):
        if not self.can_seek:
            raise io.UnsupportedOperation("seek")
        return self.store.seek(offset, whence)

    def tell(self):
        if not self.can_seek:
            raise io.UnsupportedOperation("tell")
        return self.store.tell()

    def readinto(self, buffer):
        self.largest = max(self.largest, len(buffer))
        data = self.store.read(min(len(buffer), self.most))
        buffer[:len(data)] = data
        return len(data)


def _regular(tmp_path):
    path = tmp_path / "a.ulb"
    path.write_bytes(PREFIX + ARCHIVE)
    file = open(path, "rb")
    file.seek(len(PREFIX))
    return file


SOURCES = {
    "regular file": _regular,
    "bytesio": lambda _: _at_start(io.BytesIO(PREFIX + ARCHIVE)),
    "seekable raw stream": lambda _: _at_start(Source(PREFIX + ARCHIVE, True)),
    "raw stream that cannot seek": lambda _: Source(ARCHIVE, False),
    "buffered over a raw stream": lambda _: io.BufferedReader(Source(ARCHIVE, False)),
}


def _at_start(file):
    file.seek(len(PREFIX))
    return file


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("kind", SOURCES)
def test_reading_file_objects(tmp_path, kind, threads):
    file = SOURCES[kind](tmp_path)
    with file, ulb.UlbFile(file, threads=threads) as archive:
        assert archive.namelist() == ["ONE.BIN", "TWO.TXT", "EMPTY"]
        assert [archive.read(info) for info in archive.infolist()[::-1]] == \
            [e.data() for e in ENTRIES[::-1]]
        with archive.open("ONE.BIN") as stream:
            stream.seek(123456)
            assert stream.read(10) == ENTRIES[0].data()[123456:123466]
        assert archive.testarchive() is None
        if isinstance(file, Source) and file.seekable():
            # read in pieces as the library asks for them, never whole
            assert 0 < file.largest < len(ARCHIVE) // 2


def test_a_file_object_that_fails_a_read(tmp_path):
    class Failing(Source):
        broken = False

        def readinto(self, buffer):
            if self.broken:
                raise OSError(errno.EIO, "the disk said no")
            return super().readinto(buffer)

    source = Failing(ARCHIVE, True)
    with ulb.UlbFile(source) as archive:
        source.broken = True
        with pytest.raises(OSError) as caught:
            archive.read("TWO.TXT")
        assert isinstance(caught.value.__cause__, OSError)
        assert "the disk said no" in str(caught.value.__cause__)


class Target(io.RawIOBase):
    """A seekable raw stream that takes at most `most` bytes a write, and fails with ENOSPC
    once it would hold more than `room` bytes."""

    def __init__(self, initial=b"", most=5000, room=None):
        super().__init__()
        self.store = io.BytesIO(initial)
        self.store.seek(0, io.SEEK_END)
        self.most = most
        self.room = room

    def writable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        return self.store.seek(offset, whence)

    def tell(self):
        return self.store.tell()

    def truncate(self, size=None):
        return self.store.truncate(size)

    def write(self, data):
        data = bytes(data)[:self.most]
        if self.room is not None and self.store.tell() + len(data) > self.room:
            raise OSError(errno.ENOSPC, "No space left on device")
        return self.store.write(data)


def _write_entries(archive):
    for entry in ENTRIES:
        archive.writestr(ulb.UlbInfo(entry.name, (1994, 3, 5, 14, 7, 30)), entry.data())


def test_writing_into_a_raw_stream_as_it_codes(tmp_path):
    target = Target(PREFIX)
    big = pattern_bytes(1 << 20, 5) * 6
    with ulb.UlbFile(target, "w", method="stored") as archive:
        archive.writestr(ulb.UlbInfo("BIG.BIN", (1994, 3, 5, 14, 7, 30)), big)
        # the entry is out already, but for what the writer holds of its end: the archive
        # is not kept to be written at close
        assert len(target.store.getvalue()) > len(PREFIX) + len(big) // 2
        _write_entries(archive)
    with ulb.UlbFile(tmp_path / "direct.ulb", "w", method="stored") as archive:
        archive.writestr(ulb.UlbInfo("BIG.BIN", (1994, 3, 5, 14, 7, 30)), big)
        _write_entries(archive)
    expected = (tmp_path / "direct.ulb").read_bytes()
    assert target.store.getvalue() == PREFIX + expected
    assert target.tell() == len(PREFIX + expected)


def test_a_failed_write_leaves_nothing_of_the_archive(tmp_path):
    target = Target(PREFIX, room=200000)
    with pytest.raises(OSError, match="No space left"):
        with ulb.UlbFile(target, "w", method="stored") as archive:
            _write_entries(archive)
    assert target.store.getvalue() == PREFIX


def test_updating_a_file_object_in_place(tmp_path):
    path = tmp_path / "old.ulb"
    path.write_bytes(PREFIX + ARCHIVE)
    with open(path, "r+b") as file:
        file.seek(len(PREFIX))
        with ulb.UlbFile(file, "a") as archive:
            archive.writestr(ulb.UlbInfo("TWO.TXT"), b"replaced")
            archive.writestr(ulb.UlbInfo("NEW.TXT"), b"new")
    assert path.read_bytes().startswith(PREFIX)
    with open(path, "rb") as file:
        file.seek(len(PREFIX))
        with ulb.UlbFile(file) as archive:
            assert archive.namelist() == ["ONE.BIN", "TWO.TXT", "EMPTY", "NEW.TXT"]
            assert archive.read("TWO.TXT") == b"replaced"
            assert archive.read("ONE.BIN") == ENTRIES[0].data()


def test_writing_into_a_file_opened_to_append(tmp_path):
    # Every write of a file opened with O_APPEND lands at its end, the length field too: the
    # archive is made whole first, then appended.
    path = tmp_path / "appended.ulb"
    path.write_bytes(PREFIX)
    with open(path, "ab") as file, ulb.UlbFile(file, "w") as archive:
        _write_entries(archive)
    with open(path, "rb") as file:
        assert file.read(len(PREFIX)) == PREFIX
        with ulb.UlbFile(file) as archive:
            assert [archive.read(name) for name in archive.namelist()] == \
                [e.data() for e in ENTRIES]
