"""An archive as an fsspec file system, under the protocol "ulb":

    fsspec.open("ulb://README.TXT::/data/a.ulb")            # an entry of a local archive
    fsspec.open_files("ulb://*.TXT::s3://bucket/a.ulb")       # the archive anywhere fsspec reaches
    pandas.read_csv("ulb://DATA.CSV::/data/a.ulb")

The archive is listed once, from its headers and trailers; an entry's bytes are decoded as they
are read and checked when the read reaches its end (ulb.InvalidEntry then, never quietly wrong
bytes); its stream seeks. Read only. It pickles as the arguments it was made with, so a Dask
worker reopens the archive where it lands.

Importing this module needs fsspec (Debian's python3-fsspec); the rest of the package does not.
"""

import fsspec
from fsspec.archive import AbstractArchiveFileSystem
from fsspec.implementations.local import LocalFileSystem
from fsspec.utils import tokenize

from ._archive import UlbFile
from ._info import UlbInfo


class UlbFileSystem(AbstractArchiveFileSystem):
    """The entries of one ULB archive as files.

    fo: the archive, as a URL or path that fsspec opens (with target_protocol and
    target_options, as a chained URL gives them) or a binary file object. salvage reads a
    damaged archive past its damage (see damage); threads is the number of decoding threads
    (0: one per processor). Names are the entries' names as UlbFile lists them; a name given
    that is not one of them is matched as DOS matches names, without regard to case. Of two
    entries of one name, the first is the file, as UlbFile.read takes it.
    """

    root_marker = ""
    protocol = "ulb"
    # An instance holds the archive open: one per caller, as fsspec's zip and tar keep them.
    cachable = False

    def __init__(self, fo="", mode="r", target_protocol=None, target_options=None,
                 salvage=False, threads=0, **kwargs):
        super().__init__(**kwargs)
        if mode not in ("r", "rb"):
            raise ValueError("ulb:// file systems are read only")
        self.of = None
        self.fo = None
        if isinstance(fo, str):
            self.of = fsspec.open(fo, "rb", protocol=target_protocol, **(target_options or {}))
            if isinstance(self.of.fs, LocalFileSystem):
                # by its path: the library reads it at offsets itself, on its threads
                source = self.of.path
            else:
                self.fo = self.of.open()
                source = self.fo
        else:
            self.fo = source = fo
        try:
            self.archive = UlbFile(source, salvage=salvage, threads=threads)
        except BaseException:
            if self.of is not None and self.fo is not None:
                self.fo.close()
            raise
        self.dir_cache = None
        self._entries = None

    @classmethod
    def _strip_protocol(cls, path):
        # entry names are relative to the archive: no leading "/"
        return super()._strip_protocol(path).lstrip("/")

    @property
    def damage(self):
        """With salvage, the byte ranges of the archive that belong to no entry."""
        return self.archive.damage

    def close(self):
        archive = getattr(self, "archive", None)
        if archive is not None:
            archive.close()
        if self.of is not None and self.fo is not None:
            self.fo.close()

    def __del__(self):
        self.close()

    def _get_dirs(self):
        if self.dir_cache is not None:
            return
        # a name that stands twice is its later entry, as in the archive's own getinfo
        entries = {info.filename: info for info in self.archive.infolist()}
        dir_cache = {name + "/": {"name": name + "/", "size": 0, "type": "directory"}
                     for name in self._all_dirnames(list(entries))}
        for name, info in entries.items():
            dir_cache[name] = _details(info)
        self._entries = entries
        self.dir_cache = dir_cache

    def _entry(self, path):
        """The UlbInfo of the file at path: its name exactly, else as DOS matches it."""
        self._get_dirs()
        path = self._strip_protocol(path)
        info = self._entries.get(path)
        if info is None:
            found = self.archive._find(path) if path else None
            if found is None or self._entries.get(found.filename) is not found:
                raise FileNotFoundError(path)
            info = found
        return info

    def info(self, path, **kwargs):
        try:
            return super().info(path, **kwargs)
        except FileNotFoundError:
            return self.dir_cache[self._entry(path).filename]

    def ukey(self, path):
        # The archive as it was given and the entry as its trailer and place tell it: another
        # archive, or this one written again, gives another key (fsspec's caches go by it).
        info = self._entry(path)
        return tokenize(self.protocol, self.storage_args, self.storage_options, info.filename,
                        info.offset, info.length, info.dos_date_time, info.checksum)

    def modified(self, path):
        return self._entry(path).mtime

    def cat_file(self, path, start=None, end=None, **kwargs):
        if start is None and end is None:
            # the whole entry in one call, straight into the bytes returned
            return self.archive.read(self._entry(path))
        return super().cat_file(path, start, end, **kwargs)

    def _open(self, path, mode="rb", block_size=None, autocommit=True, cache_options=None,
              **kwargs):
        if mode != "rb":
            raise ValueError("ulb:// file systems are read only")
        info = self._entry(path)
        stream = self.archive.open(info)
        stream.size = info.file_size
        return stream


def _details(info: UlbInfo):
    return {"name": info.filename, "size": info.file_size, "type": "file",
            "compress_size": info.compress_size, "date_time": info.date_time,
            "methods": list(info.methods), "checksum": info.checksum, "offset": info.offset,
            "blocks": info.blocks, "partial": info.partial}


fsspec.register_implementation("ulb", UlbFileSystem, clobber=True)
