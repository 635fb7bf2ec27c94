import io
import re
import struct
import subprocess

import pytest

import ulb
from ulbbuild import Block, Entry, Trailer, build, entry_offsets, pattern_bytes, stored_entry

GOOD = [stored_entry(b"FIRST.TXT", b"first entry\n" * 5),
        stored_entry(b"SECOND.BIN", pattern_bytes(30000, 4))]
OFFSETS = entry_offsets(GOOD)
SECOND_BLOCK = OFFSETS[1] + 1 + len(b"SECOND.BIN")  # its first block header


def patched(at, value):
    data = bytearray(build(GOOD))
    data[at:at + len(value)] = value
    return bytes(data)


def cut(length):
    """The archive cut short, its length field telling the truth about what is left."""
    data = bytearray(build(GOOD)[:length])
    data[0:4] = struct.pack("<I", length)
    return bytes(data)


DAMAGED = {
    "shorter than its header": b"\x04\x00",
    "length field says more": build(GOOD, archive_length=len(build(GOOD)) + 1),
    "length field says less": build(GOOD, archive_length=len(build(GOOD)) - 1),
    "bytes after the end": build(GOOD, appended=b"\0"),
    "block method 9": patched(SECOND_BLOCK + 2, b"\x09"),
    "block length over 20000": patched(SECOND_BLOCK, struct.pack("<H", 20001)),
    "name length 15": patched(OFFSETS[1], b"\x0f"),
    "ends inside a block": cut(SECOND_BLOCK + 100),
    "ends inside a trailer": cut(len(build(GOOD)) - 5),
    "ends inside a name": cut(OFFSETS[1] + 4),
    "not an archive at all": b"%PDF-1.4 this is something else entirely\n" * 3,
}
SECOND_ENTRY_DAMAGED = {"block method 9", "block length over 20000", "name length 15",
                        "ends inside a block", "ends inside a trailer", "ends inside a name"}


@pytest.mark.parametrize("case", DAMAGED)
def test_damaged_archive_is_bad_as_ulba_says(case, make_archive, run_ulba, monkeypatch):
    path = make_archive(DAMAGED[case], name="damaged.ulb")
    monkeypatch.chdir(path.parent)
    # opening lists the entries as ulba l does, and fails where it fails
    said = run_ulba("l", "damaged.ulb", check=False)
    assert said.returncode == 2
    words = said.stderr.decode().strip().splitlines()[-1]
    words = re.sub(r"^ulba: ", "", words)
    words = re.sub(r" \(--salvage recovers what is intact\)$", "", words)

    with pytest.raises(ulb.BadArchive) as raised:
        with ulb.UlbFile("damaged.ulb") as archive:
            archive.testarchive()
    assert str(raised.value) == words
    at = re.search(r"at offset (\d+)", words)
    if at:
        assert raised.value.offset == int(at.group(1))
    # is_ulbfile looks at the length field and the first entry only
    assert ulb.is_ulbfile("damaged.ulb") == (case in SECOND_ENTRY_DAMAGED)


def test_damage_in_memory_names_no_file():
    with pytest.raises(ulb.BadArchive) as raised:
        ulb.UlbFile(io.BytesIO(patched(SECOND_BLOCK + 2, b"\x09")))
    assert raised.value.offset == SECOND_BLOCK
    assert str(raised.value).startswith("damaged at offset")


@pytest.mark.parametrize("trailer,reason", [
    (Trailer(30000, 0, 0x12345678), "checksum"),
    (Trailer(29999, 0, None), "size"),
    (Trailer(29999, 0, 0x12345678), "size, checksum"),
])
def test_invalid_entry_carries_info_and_data(trailer, reason, make_archive):
    second = stored_entry(b"SECOND.BIN", pattern_bytes(30000, 4))
    right = second.right_trailer()
    second.trailer = Trailer(trailer.entry_size, right.date_time,
                             right.checksum if trailer.checksum is None else trailer.checksum)
    path = make_archive([GOOD[0], second, stored_entry(b"THIRD", b"3")])
    with ulb.UlbFile(path) as archive:
        with pytest.raises(ulb.InvalidEntry) as raised:
            archive.read("second.bin")
        invalid = raised.value
        assert invalid.reason == reason
        assert invalid.data == pattern_bytes(30000, 4)
        assert invalid.info is archive.getinfo("SECOND.BIN") and invalid.info.valid is False
        assert "SECOND.BIN" in str(invalid)
        # the entries around it read as ever
        assert archive.read("FIRST.TXT") == GOOD[0].data() and archive.read("THIRD") == b"3"
        assert archive.testarchive() == "SECOND.BIN"
        with archive.open("SECOND.BIN") as stream:
            head = stream.read(100)
            with pytest.raises(ulb.InvalidEntry) as raised:
                stream.read()
        assert head + raised.value.data == pattern_bytes(30000, 4)


# 19733 "A" and 262 pairs "ab": 20257 bytes, all that a block buffer holds, from one pass of
# 20000 stored bytes; no writer cuts a block past 20000 bytes.
LONG_PAIRS = b"A" * 19733 + b"ab" * 262
UNDECODABLE = {
    # 9-bit codes far past any code the table holds yet
    "LZW codes past the table": (Block(b"\xff" * 40, method=2), Trailer(100, 0, 0),
                                 "an LZW block does not decode"),
    # with the trailer that matches its bytes
    "pairs past 20000 bytes": (Block(b"A" * 19733 + b"\x80" * 262 + bytes.fromhex("8061620000"),
                                     method=1, decoded=LONG_PAIRS), None,
                               "a pair-substitution block decodes to 20257 bytes, over 20000"),
}


@pytest.mark.parametrize("case", UNDECODABLE)
def test_block_that_does_not_decode(case, make_archive, run_ulba):
    block, trailer, words = UNDECODABLE[case]
    bad = Entry(b"BAD.BIN", [block])
    if trailer is not None:
        bad.trailer = Trailer(trailer.entry_size, bad.date_time, trailer.checksum)
    path = make_archive([GOOD[0], bad, stored_entry(b"AFTER", b"after")])
    assert run_ulba("t", path, check=False).returncode == 2
    with ulb.UlbFile(path) as archive:
        assert archive.namelist() == ["FIRST.TXT", "BAD.BIN", "AFTER"]
        with pytest.raises(ulb.BadArchive) as raised:
            archive.read("BAD.BIN")
        block_at = entry_offsets([GOOD[0]])[1] + 1 + len(b"BAD.BIN")
        assert raised.value.offset == block_at
        assert str(raised.value).endswith(": damaged at offset %d: %s" % (block_at, words))
        assert archive.read("AFTER") == b"after"
        assert archive.testarchive() == "BAD.BIN"
        with pytest.raises(ulb.BadArchive):
            with archive.open("BAD.BIN") as stream:
                stream.read()


def test_system_errors_are_oserrors(tmp_path):
    with pytest.raises(FileNotFoundError):
        ulb.UlbFile(tmp_path / "absent.ulb")
    with pytest.raises(OSError):
        ulb.UlbFile(tmp_path)
    with pytest.raises(FileNotFoundError):
        ulb.UlbFile(tmp_path / "no" / "such" / "dir.ulb", "w")
    assert not ulb.is_ulbfile(tmp_path / "absent.ulb")


def test_updating_a_stream_that_cannot_seek(tmp_path):
    process = subprocess.Popen(["cat", "/dev/null"], stdout=subprocess.PIPE)
    try:
        with pytest.raises(io.UnsupportedOperation):
            ulb.UlbFile(process.stdout, "a")
    finally:
        process.stdout.close()
        process.wait()


@pytest.mark.parametrize("arguments", [
    {"mode": "rw"}, {"mode": "w", "level": 0}, {"mode": "w", "level": 10},
    {"mode": "w", "method": "deflate"}, {"mode": "w", "threads": -1},
])
def test_arguments_out_of_range(arguments, tmp_path):
    with pytest.raises(ValueError):
        ulb.UlbFile(tmp_path / "x.ulb", **arguments)
    assert not (tmp_path / "x.ulb").exists()


def test_not_a_file_object():
    with pytest.raises(TypeError):
        ulb.UlbFile(42)
