import datetime
import io
import os
import subprocess

import pytest

import ulb
from ulbbuild import Block, Entry, dos_date_time, entry_offsets, pattern_bytes, \
    stored_entry, word_text

STAMP = dos_date_time(2001, 12, 24, 9, 41, 58)


def three_entries():
    return [
        stored_entry(b"README.TXT", b"read me\r\n" * 40, STAMP),
        # several blocks, one short one in the middle
        Entry(b"DATA.BIN", [Block(pattern_bytes(20000, 1)), Block(pattern_bytes(7, 2)),
                            Block(pattern_bytes(12345, 3))], STAMP),
        stored_entry(b"EMPTY", b"", dos_date_time(1980, 1, 1, 0, 0, 0)),
    ]


@pytest.fixture
def sample(make_archive):
    entries = three_entries()
    return make_archive(entries), entries


def test_listing_gives_every_field(sample):
    path, entries = sample
    offsets = entry_offsets(entries)
    with ulb.UlbFile(path) as archive:
        assert archive.namelist() == ["README.TXT", "DATA.BIN", "EMPTY"]
        infos = archive.infolist()
    for info, entry, offset in zip(infos, entries, offsets):
        trailer = entry.right_trailer()
        assert info.raw_name == entry.name
        assert info.offset == offset
        assert info.file_size == trailer.entry_size
        assert info.checksum == trailer.checksum
        assert info.blocks == len(entry.blocks)
        assert info.compress_size == sum(len(b.payload) for b in entry.blocks)
        assert info.length == len(entry.encode())
        assert info.methods == (("stored",) if entry.blocks else ())
    data = infos[1]
    assert data.date_time == (2001, 12, 24, 9, 41, 58)
    assert data.mtime == datetime.datetime(2001, 12, 24, 9, 41, 58)
    assert infos[2].date_time == (1980, 1, 1, 0, 0, 0)


def test_read_returns_each_entry(sample):
    path, entries = sample
    with ulb.UlbFile(path) as archive:
        # out of archive order and back again: the readers must find each one
        for index in (1, 0, 2, 1, 0):
            assert archive.read(archive.namelist()[index]) == entries[index].data()
        assert archive.read(archive.infolist()[1]) == entries[1].data()
        assert archive.testarchive() is None


def test_names_match_as_dos_does(make_archive):
    # code page 437: 0x82 is e acute, 0x90 its capital; 0x1B a control shown escaped; a NUL
    # ends the name as DOS reads it, and the name is compared as listed
    path = make_archive([stored_entry(b"caf\x82.txt", b"1"), stored_entry(b"ESC\x1b", b"2"),
                         stored_entry(b"AB\0CD.TXT", b"3")])
    with ulb.UlbFile(path) as archive:
        assert archive.namelist() == ["café.txt", "ESC\x1b", "AB"]
        info = archive.getinfo("café.txt")
        assert archive.getinfo("CAFÉ.TXT") is info
        assert archive.getinfo(b"caf\x82.txt") is info
        assert archive.infolist()[1].shown_name == "ESC\\x1b"
        assert archive.read("esc\x1b") == b"2"
        cut = archive.infolist()[2]
        for given in ("AB", "ab", "aB", b"AB\0CD.TXT", b"ab\0cd.txt"):
            assert archive.getinfo(given) is cut, given
        assert archive.read("ab") == b"3"
        for absent in ("cafe.txt", "README", "", "AB\0CD.TXT", "abcd.txt", b"AB"):
            with pytest.raises(KeyError):
                archive.getinfo(absent)
            with pytest.raises(KeyError):
                archive.read(absent)


# (the entries, the names asked, the bytes each gives): a name that stands more than once is
# its last entry, as zipfile gives it and as extracting everything leaves it on disk.
NAMES_TWICE = [
    ([(b"SAME.TXT", b"first"), (b"OTHER", b"o"), (b"SAME.TXT", b"later")],
     ["SAME.TXT", "same.txt", b"SAME.TXT", b"Same.Txt"], b"later"),
    ([(b"a.txt", b"1"), (b"A.TXT", b"2"), (b"A.txt", b"3")], ["A.TXT"], b"2"),   # as given
    ([(b"a.txt", b"1"), (b"A.TXT", b"2"), (b"A.txt", b"3")], ["a.TXT", b"a.txt"], b"3"),
]


@pytest.mark.parametrize("entries,asked,expected", NAMES_TWICE)
def test_a_name_given_twice_is_its_later_entry(make_archive, entries, asked, expected):
    path = make_archive([stored_entry(name, data) for name, data in entries])
    with ulb.UlbFile(path) as archive:
        later = archive.infolist()[[data for _, data in entries].index(expected)]
        for name in asked:
            assert archive.getinfo(name) is later, name
            assert archive.read(name) == expected, name
            with archive.open(name) as stream:
                assert stream.read() == expected, name


def test_a_name_given_twice_extracts_as_ulba_does(make_archive, run_ulba, tmp_path):
    path = make_archive([stored_entry(name, data) for name, data in NAMES_TWICE[0][0]])
    (tmp_path / "ulba").mkdir()
    run_ulba("x", "-f", path, cwd=tmp_path / "ulba")
    with ulb.UlbFile(path) as archive:
        assert archive.read("SAME.TXT") == (tmp_path / "ulba" / "SAME.TXT").read_bytes()
        archive.extractall(tmp_path / "python", overwrite=True)
    assert (tmp_path / "python" / "SAME.TXT").read_bytes() == b"later"


def test_open_streams_in_pieces(sample):
    path, entries = sample
    expected = entries[1].data()
    with ulb.UlbFile(path) as archive:
        with archive.open("data.bin") as stream:
            assert stream.readable() and stream.seekable()
            first = stream.read(5)
            buffer = bytearray(30000)
            got = stream.readinto(buffer)
            rest = stream.read()
            assert stream.read() == b"" and stream.read(10) == b""
        assert first + bytes(buffer[:got]) + rest == expected
        # a stream left half read does not disturb the next read
        stream = archive.open("README.TXT")
        assert stream.read(4) == b"read"
        assert archive.read("DATA.BIN") == expected
        assert stream.read() == entries[0].data()[4:]
        stream.close()
        with archive.open("README.TXT") as stream:
            assert list(stream) == [b"read me\r\n"] * 40


# A pair block of no data and an LZW stream that ends at once decode to no bytes: they give no
# chunk, so read1 never returns b"" before the entry's end.
NO_BYTES = [Block(bytes.fromhex("8061620000"), method=1, decoded=b""),
            Block(bytes.fromhex("0101"), method=2, decoded=b"")]


@pytest.mark.parametrize("salvage", [False, True])
def test_blocks_of_no_bytes_end_nothing(make_archive, salvage):
    gappy = Entry(b"GAPS.TXT", [Block(b"abc")] + NO_BYTES + [Block(b"de")] + NO_BYTES, STAMP)
    path = make_archive([gappy, Entry(b"NONE", NO_BYTES, STAMP)])
    with ulb.UlbFile(path, salvage=salvage) as archive:
        with archive.open("GAPS.TXT") as stream:
            pieces = iter(lambda: stream.read1(), b"")
            assert list(pieces) == [b"abc", b"de"]
        assert archive.read("NONE") == b""
        assert archive.testarchive() is None


@pytest.mark.parametrize("kind", ["path", "str", "pathlike", "file", "bytesio", "pipe"])
def test_every_kind_of_source(sample, kind):
    path, entries = sample
    data = path.read_bytes()
    opened = []
    if kind == "path":
        source = path
    elif kind == "str":
        source = str(path)
    elif kind == "pathlike":
        source = type("P", (), {"__fspath__": lambda self: str(path)})()
    elif kind == "file":
        source = open(path, "rb")
        opened.append(source)
    elif kind == "bytesio":
        # the archive starts at the position, as zipfile's does not but a file descriptor does
        source = io.BytesIO(b"prefix" + data)
        source.seek(6)
    else:
        process = subprocess.Popen(["cat", str(path)], stdout=subprocess.PIPE)
        source = process.stdout
        opened.append(source)
    try:
        with ulb.UlbFile(source) as archive:
            assert [archive.read(name) for name in archive.namelist()] == \
                [e.data() for e in entries]
    finally:
        for file in opened:
            file.close()
    if kind == "pipe":
        process.wait()


def test_file_object_keeps_its_position(sample):
    path, _ = sample
    with open(path, "rb") as file:
        file.seek(0)
        with ulb.UlbFile(file) as archive:
            archive.read("DATA.BIN")
            assert archive.testarchive() is None
        assert file.tell() == 0


def test_empty_archive(make_archive):
    path = make_archive([])
    with ulb.UlbFile(path) as archive:
        assert archive.namelist() == [] and archive.testarchive() is None
    assert ulb.is_ulbfile(path)


def test_reading_a_closed_or_written_archive_is_refused(sample, tmp_path):
    path, _ = sample
    archive = ulb.UlbFile(path)
    archive.close()
    archive.close()
    with pytest.raises(ValueError):
        archive.read("README.TXT")
    with ulb.UlbFile(tmp_path / "new.ulb", "w") as new:
        new.writestr("A", b"a")
        with pytest.raises(ValueError):
            new.read("A")
        with pytest.raises(ValueError):
            new.open("A", "w")


def test_coded_entries_from_ulba(tmp_path, run_ulba):
    text = word_text(150000, 7)
    (tmp_path / "TEXT.TXT").write_bytes(text)
    (tmp_path / "RANDOM.BIN").write_bytes(pattern_bytes(30000, 9))
    for method in ("pairs", "lzw", "auto"):
        run_ulba("a", "-f", "-m", method, f"{method}.ulb", "TEXT.TXT", "RANDOM.BIN")
        with ulb.UlbFile(tmp_path / f"{method}.ulb") as archive:
            info = archive.getinfo("TEXT.TXT")
            assert method in info.methods or method == "auto"
            assert info.compress_size < len(text) // 2
            assert archive.read("TEXT.TXT") == text
            assert archive.read("RANDOM.BIN") == pattern_bytes(30000, 9)
            with archive.open("TEXT.TXT") as stream:
                pieces = iter(lambda: stream.read(777), b"")
                assert b"".join(pieces) == text


def test_version():
    assert ulb.__version__ == "2.0.0"
    assert ulb.library_version == "2.0.0"
    assert ulb.library_version_number == 20000


def test_sample_archive_of_the_repository():
    here = os.path.dirname(os.path.abspath(__file__))
    sample = os.path.join(here, "..", "..", "examples", "sample.ulb")
    with ulb.UlbFile(sample) as archive:
        assert archive.namelist() == ["README.TXT", "NOTES.TXT", "LOGO.BIN"]
        assert [i.file_size for i in archive.infolist()] == [370, 26001, 400]
        assert archive.testarchive() is None
