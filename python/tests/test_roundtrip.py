"""What write accepts, read returns: random names, sizes, levels, methods and thread counts."""
import io
import random

import pytest

import ulb
from ulbbuild import pattern_bytes, word_text

# Code page 437's letters and symbols beyond ASCII, as text (what a stored name may hold).
CP437_TEXT = bytes(range(0x80, 0x100)).decode("cp437")
NAME_CHARACTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 !#$%&'()-@^_`{}~." \
    + CP437_TEXT


def random_data(rng):
    size = rng.choice([0, 1, 2, 19999, 20000, 20001, rng.randrange(1, 200000)])
    kind = rng.randrange(3)
    if kind == 0:
        return word_text(size, rng.randrange(1 << 30))
    if kind == 1:
        return pattern_bytes(size, rng.randrange(1 << 30))
    return bytes([rng.randrange(4)]) * size   # long runs


def random_names(rng, count):
    names = []
    folded = set()
    while len(names) < count:
        name = "".join(rng.choice(NAME_CHARACTERS) for _ in range(rng.randrange(1, 15)))
        # DOS holds names equal without regard to case: such a repeat would be refused
        key = name.encode("cp437").upper()
        if key in folded:
            continue
        folded.add(key)
        names.append(name)
    return names


@pytest.mark.parametrize("seed", range(8))
def test_round_trip(seed, tmp_path):
    rng = random.Random(seed)
    level = rng.randrange(1, 10)
    method = rng.choice(["auto", "stored", "pairs", "lzw"])
    threads = rng.choice([0, 1, 2, 5])
    names = random_names(rng, rng.randrange(1, 12))
    contents = {name: random_data(rng) for name in names}
    stamps = {name: (rng.randrange(1980, 2108), rng.randrange(1, 13), rng.randrange(1, 29),
                     rng.randrange(24), rng.randrange(60), rng.randrange(0, 60, 2))
              for name in names}

    target = tmp_path / "round.ulb" if seed % 2 else io.BytesIO()
    with ulb.UlbFile(target, "w", level=level, method=method, threads=threads) as archive:
        for name in names:
            archive.writestr(ulb.UlbInfo(name, stamps[name]), contents[name])
    source = target if seed % 2 else io.BytesIO(target.getvalue())
    with ulb.UlbFile(source, threads=rng.choice([0, 1, 3])) as archive:
        assert archive.namelist() == names
        for name in rng.sample(names, len(names)):
            info = archive.getinfo(name)
            assert archive.read(info) == contents[name], (level, method, threads, name)
            assert info.date_time == stamps[name] and info.file_size == len(contents[name])
            if method != "auto" and info.blocks:
                assert set(info.methods) <= {method, "stored"}
        assert archive.testarchive() is None
