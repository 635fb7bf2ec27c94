import os
import warnings

import pytest

import ulb
from ulbbuild import Trailer, dos_date_time, stored_entry

STAMP = dos_date_time(1994, 3, 5, 14, 7, 30)
HOSTILE = [
    (b"SUB\\EVIL.TXT", "EVIL.TXT"),
    (b"../../ESCAPE", "ESCAPE"),
    (b"/ETC/PASSWD", "PASSWD"),
    (b"C:WIN.INI", "WIN.INI"),
    (b"..", None),
    (b".", None),
    (b"A/..", None),
    (b"TRAILING\\", None),
    (b"LINK", "LINK"),        # a link to outside stands there
    (b"KEPT.TXT", "KEPT.TXT"),  # a file stands there
    (b"PLAIN.TXT", "PLAIN.TXT"),
]


def contents(entry_name):
    return b"payload of " + entry_name


@pytest.fixture
def hostile(make_archive, tmp_path):
    path = make_archive([stored_entry(name, contents(name), STAMP) for name, _ in HOSTILE],
                        name="hostile.ulb")
    target = tmp_path / "out" / "deep"
    target.mkdir(parents=True)
    outside = tmp_path / "outside.txt"
    outside.write_bytes(b"must stay")
    os.symlink(outside, target / "LINK")
    (target / "KEPT.TXT").write_bytes(b"was here")
    return path, target, outside


def tree(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, dirs, files in os.walk(root) for f in files + dirs)


@pytest.mark.parametrize("overwrite", [False, True])
def test_extractall_keeps_to_its_directory(hostile, tmp_path, overwrite):
    path, target, outside = hostile
    before = [p for p in tree(tmp_path) if not p.startswith("out")]
    with ulb.UlbFile(path) as archive:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            written = archive.extractall(target, overwrite=overwrite)
    kept = set() if overwrite else {"LINK", "KEPT.TXT"}
    made = [file for _, file in HOSTILE if file and file not in kept]
    assert written == [str(target / file) for file in made]
    assert all(issubclass(w.category, ulb.UlbWarning) for w in caught)
    assert len(caught) == 4 + len(kept)   # four names without a last component
    assert sorted(os.listdir(target)) == sorted({file for _, file in HOSTILE if file})
    for name, file in HOSTILE:
        if file in made:
            assert (target / file).read_bytes() == contents(name)
            stamp = os.stat(target / file, follow_symlinks=False).st_mtime
            assert stamp == 762876450  # 1994-03-05 14:07:30 UTC
    assert outside.read_bytes() == b"must stay"
    assert (target / "LINK").is_symlink() != overwrite
    assert (target / "KEPT.TXT").read_bytes() == (contents(b"KEPT.TXT") if overwrite
                                                  else b"was here")
    assert [p for p in tree(tmp_path) if not p.startswith("out")] == before


def test_extract_one_at_a_time(hostile):
    path, target, _ = hostile
    with ulb.UlbFile(path) as archive:
        assert archive.extract("plain.txt", target) == str(target / "PLAIN.TXT")
        assert archive.extract(archive.getinfo(b"SUB\\EVIL.TXT"), target) == \
            str(target / "EVIL.TXT")
        with pytest.raises(FileExistsError):
            archive.extract("KEPT.TXT", target)
        with pytest.raises(FileExistsError):
            archive.extract("LINK", target)
        with pytest.raises(ValueError):
            archive.extract("..", target)
        assert archive.extract("KEPT.TXT", target, overwrite=True) == str(target / "KEPT.TXT")
    assert (target / "KEPT.TXT").read_bytes() == contents(b"KEPT.TXT")
    assert (target / "EVIL.TXT").read_bytes() == contents(b"SUB\\EVIL.TXT")


def test_extract_into_the_current_directory(make_archive, tmp_path, monkeypatch):
    path = make_archive([stored_entry(b"HERE.TXT", b"here")])
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    with ulb.UlbFile(path) as archive:
        assert archive.extract("HERE.TXT") == str(work / "HERE.TXT")
    assert (work / "HERE.TXT").read_bytes() == b"here"


def test_extractall_members_and_invalid_entries(make_archive, tmp_path):
    bad = stored_entry(b"BAD.TXT", b"bad bytes", STAMP)
    bad.trailer = Trailer(9, STAMP, 1)
    path = make_archive([stored_entry(b"ONE", b"1"), bad, stored_entry(b"TWO", b"2"),
                         stored_entry(b"THREE", b"3")])
    with ulb.UlbFile(path) as archive:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            written = archive.extractall(tmp_path / "some", members=["three", "BAD.TXT"])
        assert written == [str(tmp_path / "some" / "BAD.TXT"), str(tmp_path / "some" / "THREE")]
        assert len(caught) == 1 and "INVALID" in str(caught[0].message)
        assert sorted(os.listdir(tmp_path / "some")) == ["BAD.TXT", "THREE"]
        # written all the same, as ulba x writes it, and then said
        with pytest.raises(ulb.InvalidEntry):
            archive.extract("BAD.TXT", tmp_path / "one")
        assert (tmp_path / "one" / "BAD.TXT").read_bytes() == b"bad bytes"
        with pytest.raises(KeyError):
            archive.extractall(tmp_path / "none", members=["ABSENT"])


def test_the_archive_itself_is_never_replaced(make_archive, tmp_path):
    path = make_archive([stored_entry(b"SELF.ULB", b"not the archive")], name="SELF.ULB")
    before = path.read_bytes()
    with ulb.UlbFile(path) as archive:
        with pytest.raises(FileExistsError):
            archive.extract("SELF.ULB", tmp_path, overwrite=True)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            assert archive.extractall(tmp_path, overwrite=True) == []
        assert len(caught) == 1
    assert path.read_bytes() == before
