import errno
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import ulb
from ulbbuild import Block, Entry, Trailer, build

HERE = os.path.dirname(os.path.abspath(__file__))

# The child makes a long call and says when it starts; Ctrl-C (a real SIGINT) is sent while
# the call runs. It must end in KeyboardInterrupt raised from the call, soon, with nothing
# of the call's work left behind.
CHILD = textwrap.dedent("""
    import os, sys, time
    import ulb
    call, work, source = sys.argv[1:4]
    print("started", flush=True)
    start = time.monotonic()
    try:
        if call == "add":
            with ulb.UlbFile(os.path.join(work, "new.ulb"), "w", threads=1) as archive:
                archive.write(source, "BIG.DAT")
        elif call == "extract":
            with ulb.UlbFile(source, threads=1) as archive:
                archive.extractall(work)
        else:
            ulb.UlbFile(source, salvage=True, threads=1)
    except KeyboardInterrupt:
        print("interrupted after %.2f s" % (time.monotonic() - start), flush=True)
    else:
        print("finished after %.2f s" % (time.monotonic() - start), flush=True)
""")


def _zero_block():
    """One LZW block of 20000 zero bytes, as the writer codes it."""
    import io
    memory = io.BytesIO()
    with ulb.UlbFile(memory, "w", level=1, method="lzw") as archive:
        archive.writestr(ulb.UlbInfo("Z"), bytes(20000))
    data = memory.getvalue()
    at = 4 + 1 + 1   # the length field, the name's length, the name
    length = int.from_bytes(data[at:at + 2], "little")
    assert data[at + 2] == 2
    return data[at + 3:at + 3 + length]


def _source(tmp_path, call):
    if call == "add":
        # 3 GiB that cost nothing on disk, and take minutes to code
        path = tmp_path / "big.dat"
        with open(path, "wb") as file:
            file.truncate(3 << 30)
        return path
    if call == "extract":
        # four entries of 4.2 GB of zeros in a 28 MB archive: many seconds of decoding and
        # writing
        blocks = [Block(_zero_block(), method=2)] * 210000
        entries = [Entry(b"BIG%d.DAT" % k, blocks, trailer=Trailer(20000 * len(blocks), 0, 0))
                   for k in range(4)]
        path = tmp_path / "big.ulb"
        path.write_bytes(build(entries))
        return path
    # salvage: 4 GiB of damage to search, sparse
    path = tmp_path / "damaged.img"
    with open(path, "wb") as file:
        file.write(b"\x20\x00\x00\x00")
        file.truncate(4 << 30)
    return path


# salvage: the search tells the progress function as it goes, and so does its window.
@pytest.mark.parametrize("call", ["add", "extract", "salvage"])
def test_ctrl_c_stops_a_long_call(tmp_path, call):
    source = _source(tmp_path, call)
    work = tmp_path / "work"
    work.mkdir()
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    environment = {**os.environ, "TMPDIR": str(scratch),
                   "PYTHONPATH": os.pathsep.join([os.path.dirname(HERE),
                                                  os.environ.get("PYTHONPATH", "")])}
    child = subprocess.Popen([sys.executable, "-c", CHILD, call, str(work), str(source)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=environment)
    try:
        assert child.stdout.readline() == "started\n"
        time.sleep(1.0)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
        stopped = time.monotonic() - sent
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    assert out.startswith("interrupted after "), (out, err)
    assert float(out.split()[2]) >= 1.0   # the signal came inside the call
    assert stopped < 3, stopped   # within moments, not once the work is done
    assert os.listdir(work) == [] and os.listdir(scratch) == []


def test_after_ctrl_c_the_archive_says_it_was_stopped(tmp_path):
    # In this process: the interrupt reaches the caller as KeyboardInterrupt, the writer
    # stays stopped (its archive never takes its name), and the program's own SIGINT handler
    # is back in place.
    source = _source(tmp_path, "add")
    before = signal.getsignal(signal.SIGINT)
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    archive = ulb.UlbFile(tmp_path / "new.ulb", "w", threads=1)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            archive.write(source, "BIG.DAT")
    finally:
        timer.join()
    assert signal.getsignal(signal.SIGINT) is before
    with pytest.raises(OSError) as caught:
        archive.close()
    assert caught.value.errno == errno.ECANCELED
    assert sorted(os.listdir(tmp_path)) == ["big.dat"]
