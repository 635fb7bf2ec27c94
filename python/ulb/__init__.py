"""Reading and writing ULB archives, the way zipfile reads and writes zip archives.

    import ulb
    with ulb.UlbFile("old.ulb") as archive:
        for info in archive.infolist():
            data = archive.read(info)        # decoded and checked

On the C library libulb.so.2 (found through ULB_LIBRARY, next to this package, in the build
tree or where the system's loader finds it). ulb.UlbFileSystem, the fsspec file system of the
protocol "ulb", is imported (with fsspec) only when it is first used.
"""

import sys

from . import _native
from ._archive import Damage, UlbFile
from ._info import UlbInfo
from ._streams import UlbEntryWriter, UlbExtFile
from ._errors import BadArchive, InvalidEntry, UlbWarning

__all__ = ["UlbFile", "UlbInfo", "UlbExtFile", "UlbEntryWriter", "BadArchive", "InvalidEntry",
           "UlbWarning", "Damage", "is_ulbfile", "library_version", "library_version_number",
           "STORED", "PAIRS", "LZW", "AUTO", "__version__"]

AUTO = "auto"
STORED = "stored"
PAIRS = "pairs"
LZW = "lzw"

#: The running library's version, "2.0.0", and as a number (10000 major + 100 minor + patch).
library_version = _native.lib.ulb_version_string().decode("ascii")
library_version_number = _native.lib.ulb_version_number()
#: The project's one version number, the library's: the package is the library's face.
__version__ = library_version


def __getattr__(name):
    if name == "UlbFileSystem":
        from .filesystem import UlbFileSystem
        return UlbFileSystem
    raise AttributeError(f"module 'ulb' has no attribute {name!r}")


if "fsspec" in sys.modules:
    # Where the package's entry point is not seen (a package run from a source tree), an
    # fsspec imported first still learns the protocol: by the class's name, so that nothing
    # of it is imported before it is used.
    sys.modules["fsspec"].register_implementation("ulb", "ulb.filesystem.UlbFileSystem")


def is_ulbfile(file):
    """Whether file (a path or a binary file object) holds a ULB archive: its length field
    matches and its first entry's structure holds. Never raises for what the bytes are."""
    from ._handles import _Reader, _Source
    position = None
    try:
        if hasattr(file, "seek") and hasattr(file, "tell"):
            position = file.tell()
        source = _Source(file)
        try:
            reader = _Reader(source)
            try:
                if reader.next() is not None:
                    reader.skip()
                return True
            finally:
                reader.free()
        finally:
            source.close()
    except (BadArchive, OSError, ValueError, TypeError):
        return False
    finally:
        if position is not None:
            file.seek(position)
