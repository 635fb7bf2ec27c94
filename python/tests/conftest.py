import os
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))

# Entries keep local times: every test runs in one zone, and the library (same process) reads
# the same TZ.
os.environ["TZ"] = "UTC"
time.tzset()

import ulbbuild  # noqa: E402


def _binary(variable, name):
    path = os.environ.get(variable) or os.path.join(SOURCE, "build", name)
    if not os.access(path, os.X_OK):
        pytest.fail(f"{name} not found at {path} (set {variable})")
    return path


@pytest.fixture(scope="session")
def ulba():
    return _binary("ULBA_BINARY", "ulba")


@pytest.fixture
def run_ulba(ulba, tmp_path):
    """ulba with arguments in a directory (default tmp_path), in UTC; returns the result."""
    def run(*args, cwd=None, check=True):
        result = subprocess.run([ulba, *map(str, args)], cwd=cwd or tmp_path,
                                capture_output=True, env={**os.environ, "TZ": "UTC"})
        if check and result.returncode != 0:
            raise AssertionError(f"ulba {args} -> {result.returncode}: {result.stderr!r}")
        return result
    return run


@pytest.fixture
def make_archive(tmp_path):
    """Writes builder entries (or raw bytes) as an archive file; returns its path."""
    count = 0

    def make(entries_or_bytes, name=None, **build_options):
        nonlocal count
        count += 1
        data = entries_or_bytes if isinstance(entries_or_bytes, (bytes, bytearray)) else \
            ulbbuild.build(entries_or_bytes, **build_options)
        path = tmp_path / (name or f"archive{count}.ulb")
        path.write_bytes(data)
        return path
    return make


def set_mtime(path, year, month, day, hour, minute, second):
    moment = time.mktime((year, month, day, hour, minute, second, 0, 0, -1))
    os.utime(path, (moment, moment))
    return moment
