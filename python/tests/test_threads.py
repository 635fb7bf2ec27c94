import random
import threading
import time

import ulb
from ulbbuild import pattern_bytes, word_text


def test_library_calls_let_other_python_threads_run(tmp_path):
    """While one thread codes a large entry and another decodes an archive, both inside the
    library, the main thread's Python code keeps running: the calls let go of the GIL."""
    text = word_text(3_000_000, 11)
    with ulb.UlbFile(tmp_path / "read.ulb", "w", level=1) as archive:
        archive.writestr("BIG.TXT", text)
    spans = {}

    def code():
        start = time.monotonic()
        with ulb.UlbFile(tmp_path / "write.ulb", "w", level=9, threads=1) as archive:
            # each writestr is one long call into the library; enough of them to be seen
            count = 0
            while count == 0 or time.monotonic() - start < 0.6:
                archive.writestr(f"BIG{count}.TXT", text)
                count += 1
        spans["code"] = time.monotonic() - start

    def decode():
        start = time.monotonic()
        with ulb.UlbFile(tmp_path / "read.ulb", threads=1) as archive:
            for _ in range(5):
                assert archive.read("BIG.TXT") == text
        spans["decode"] = time.monotonic() - start

    workers = [threading.Thread(target=code), threading.Thread(target=decode)]
    longest = 0.0
    last = time.monotonic()
    for worker in workers:
        worker.start()
    while any(worker.is_alive() for worker in workers):
        time.sleep(0.002)   # a busy loop would make every return from the library wait for it
        now = time.monotonic()
        longest = max(longest, now - last)
        last = now
    for worker in workers:
        worker.join()
    # a held GIL would stop this loop for a whole library call
    assert longest < spans["code"] / 5, (longest, spans)
    with ulb.UlbFile(tmp_path / "write.ulb") as archive:
        assert archive.read("BIG0.TXT") == text


def test_threads_share_one_archive(tmp_path):
    contents = {f"F{i:03d}": (word_text if i % 2 else pattern_bytes)(1000 + 997 * i, i)
                for i in range(40)}
    with ulb.UlbFile(tmp_path / "shared.ulb", "w") as archive:
        for name, data in contents.items():
            archive.writestr(name, data)
    failures = []
    with ulb.UlbFile(tmp_path / "shared.ulb", threads=2) as archive:
        def work(seed):
            try:
                rng = random.Random(seed)
                for name in rng.sample(list(contents), len(contents)):
                    if rng.random() < 0.5:
                        data = archive.read(name)
                    else:
                        with archive.open(name) as stream:
                            data = b"".join(iter(lambda: stream.read(rng.randrange(1, 30000)),
                                                 b""))
                    if data != contents[name]:
                        failures.append(name)
            except Exception as error:  # reported by the assert below
                failures.append(repr(error))
        workers = [threading.Thread(target=work, args=(seed,)) for seed in range(6)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
    assert failures == []
