import struct

import pytest

import ulb
from test_cli import cut_short
from ulbbuild import build, entry_offsets, pattern_bytes, stored_entry, Trailer

ENTRIES = [stored_entry(b"ONE.TXT", b"one " * 500), stored_entry(b"TWO.BIN", pattern_bytes(25000, 1)),
           stored_entry(b"THREE.TXT", b"three " * 300)]
OFFSETS = entry_offsets(ENTRIES)


def damaged():
    """TWO.BIN's first block length made impossible, and garbage glued behind the end."""
    data = bytearray(build(ENTRIES, appended=b"\xee" * 40))
    at = OFFSETS[1] + 1 + len(b"TWO.BIN")
    data[at:at + 2] = struct.pack("<H", 50000)
    return bytes(data)


def test_salvage_skips_damage_and_keeps_the_rest(make_archive):
    path = make_archive(damaged())
    with pytest.raises(ulb.BadArchive):
        ulb.UlbFile(path)
    with ulb.UlbFile(path, salvage=True, threads=2) as archive:
        assert archive.namelist() == ["ONE.TXT", "THREE.TXT"]
        assert [i.offset for i in archive.infolist()] == [OFFSETS[0], OFFSETS[2]]
        assert all(info.valid for info in archive.infolist())
        damage = archive.damage
        assert [(d.offset, d.offset + d.length) for d in damage] == \
            [(OFFSETS[1], OFFSETS[2]), (OFFSETS[3], OFFSETS[3] + 40)]
        assert all(isinstance(d.reason, str) and d.reason for d in damage)
        assert archive.read("THREE.TXT") == ENTRIES[2].data()
        assert archive.read("ONE.TXT") == ENTRIES[0].data()
        assert archive.testarchive() is None


def test_salvage_reports_an_invalid_entry_whose_structure_is_whole(make_archive):
    bad = stored_entry(b"BAD", b"bytes that fail")
    bad.trailer = Trailer(15, bad.date_time, 0)
    path = make_archive([ENTRIES[0], bad, ENTRIES[2]])
    with ulb.UlbFile(path, salvage=True) as archive:
        infos = {info.filename: info for info in archive.infolist()}
        assert infos["BAD"].valid is False and infos["ONE.TXT"].valid is True
        assert archive.damage == []
        assert archive.testarchive() == "BAD"
        with pytest.raises(ulb.InvalidEntry):
            archive.read("BAD")


def test_salvage_of_an_undamaged_archive_finds_no_damage(make_archive):
    path = make_archive(ENTRIES)
    with ulb.UlbFile(path, salvage=True) as archive:
        assert archive.damage == [] and len(archive.namelist()) == 3


def test_salvage_keeps_what_an_entry_that_breaks_off_decoded(make_archive):
    with ulb.UlbFile(make_archive(cut_short()), salvage=True) as archive:
        assert archive.namelist() == ["GOOD.TXT", "CUT.TXT"]
        with pytest.raises(ulb.InvalidEntry) as raised:
            archive.read("CUT.TXT")
        assert (raised.value.reason, str(raised.value), raised.value.data) == \
            ("partial", "CUT.TXT: PARTIAL", b"x" * 100 + b"y" * 50)
        assert raised.value.info.partial is True


def _outcome(read, name):
    """What reading an entry gives: its bytes, or the reason it fails and what it decoded."""
    try:
        return ("valid", read(name))
    except ulb.InvalidEntry as failure:
        return (failure.reason, failure.data)


def _invalid_entry():
    bad = stored_entry(b"BAD", pattern_bytes(30000, 7))
    bad.trailer = Trailer(30000, bad.date_time, 0)
    return build([ENTRIES[0], bad, ENTRIES[2]])


# (the archive, the verdict of each entry it lists)
SALVAGED = {
    "damaged block and garbage": (damaged, {"ONE.TXT": "valid", "THREE.TXT": "valid"}),
    "invalid checksum": (_invalid_entry, {"ONE.TXT": "valid", "BAD": "checksum",
                                          "THREE.TXT": "valid"}),
    "cut short": (cut_short, {"GOOD.TXT": "valid", "CUT.TXT": "partial"}),
}


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("kind", SALVAGED)
def test_salvage_reads_entries_in_any_order_as_forward(make_archive, kind, threads):
    # Each entry is gone to by the library's seek, which finds and proves it as the forward
    # walk does: the same bytes and the same verdict, in whatever order they are asked for.
    make, verdicts = SALVAGED[kind]
    path = make_archive(make())
    with ulb.UlbFile(path, salvage=True, threads=threads) as archive:
        names = archive.namelist()
        forward = {name: _outcome(archive.read, name) for name in names}
    assert {name: verdict for name, (verdict, _) in forward.items()} == verdicts
    orders = [names[::-1], names[1::2] + names[::2], names[-1:] + names + names[:1]]
    for order in orders:
        with ulb.UlbFile(path, salvage=True, threads=threads) as archive:
            assert [_outcome(archive.read, name) for name in order] == \
                [forward[name] for name in order], order
    with ulb.UlbFile(path, salvage=True, threads=threads) as archive:
        for name in names[::-1]:
            data = forward[name][1]
            middle = len(data) // 2
            with archive.open(name) as stream:
                stream.seek(middle)
                assert stream.tell() == middle
                assert stream.read(len(data) - middle) == data[middle:], name
                assert stream.seek(0) == 0
                assert _outcome(lambda _: stream.read(), name) == forward[name], name
