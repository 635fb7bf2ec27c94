"""No input crashes or hangs the module: mutated archives (coded blocks from ulba among
stored ones) only ever give BadArchive or InvalidEntry, with and without salvage."""
import io
import random

import pytest

import ulb
from ulbbuild import build, stored_entry, word_text


@pytest.fixture(scope="module")
def seed_archive(tmp_path_factory):
    import subprocess
    from conftest import _binary
    work = tmp_path_factory.mktemp("fuzz")
    for index, method in enumerate(("lzw", "pairs")):
        (work / f"T{index}.TXT").write_bytes(word_text(45000, index))
        subprocess.run([_binary("ULBA_BINARY", "ulba"), "a", "-m", method, f"{method}.ulb",
                        f"T{index}.TXT"], cwd=work, check=True, capture_output=True)
    # one archive of a stored entry, an LZW one and a pair-coded one, glued at entry level
    bodies = [(work / f"{m}.ulb").read_bytes()[4:] for m in ("lzw", "pairs")]
    stored = build([stored_entry(b"PLAIN.BIN", bytes(range(256)) * 90)])[4:]
    body = stored + b"".join(bodies)
    return (4 + len(body)).to_bytes(4, "little") + body


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randrange(1, 4)):
        action = rng.randrange(4)
        at = rng.randrange(len(data))
        if action == 0:
            data[at] = rng.randrange(256)
        elif action == 1:
            del data[at:at + rng.randrange(1, 50)]
        elif action == 2:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 20)))
        else:
            data = data[:at]
    if rng.random() < 0.5 and len(data) >= 4:   # a length field that agrees, often enough
        data[0:4] = len(data).to_bytes(4, "little")
    return bytes(data)


def exercise(data, salvage):
    try:
        with ulb.UlbFile(io.BytesIO(data), salvage=salvage, threads=2) as archive:
            archive.testarchive()
            for info in archive.infolist():
                try:
                    archive.read(info)
                except (ulb.InvalidEntry, ulb.BadArchive):
                    pass
            return "opened"
    except ulb.BadArchive:
        return "bad"


def test_mutated_archives(seed_archive):
    rng = random.Random(2026)
    outcomes = {"opened": 0, "bad": 0}
    for _ in range(300):
        data = mutate(seed_archive, rng)
        outcomes[exercise(data, salvage=False)] += 1
        assert exercise(data, salvage=True) == "opened"
    # both ways were taken, or the mutations tested little
    assert outcomes["opened"] > 10 and outcomes["bad"] > 10, outcomes
