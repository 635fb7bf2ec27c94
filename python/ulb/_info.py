"""UlbInfo, one entry as the zipfile-like face shows it, filled from the library's entry."""

import datetime
import os
import time

from . import _native as n
from ._handles import _raw_to_text

lib = n.lib

_METHODS = tuple(tuple(name for bit, name in enumerate(n.METHOD_NAMES) if mask & (1 << bit))
                 for mask in range(8))


def _methods_of(mask):
    return _METHODS[mask & 7]


class UlbInfo:
    """One entry: as listed from an archive, or described for writestr."""

    __slots__ = ("filename", "raw_name", "shown_name", "date_time", "dos_date_time", "_mtime",
                 "file_size", "compress_size", "length", "offset", "methods", "checksum",
                 "blocks", "valid", "partial")

    def __init__(self, filename="NoName", date_time=(1980, 1, 1, 0, 0, 0)):
        if isinstance(filename, (bytes, bytearray)):
            self.raw_name = bytes(filename)
            self.filename = _raw_to_text(self.raw_name)
        else:
            self.filename = os.fspath(filename)
            self.raw_name = None
        self.shown_name = None
        self.date_time = tuple(date_time)
        if len(self.date_time) != 6:
            raise ValueError("date_time is (year, month, day, hour, minute, second)")
        self.dos_date_time = None
        self._mtime = None
        self.file_size = 0
        self.compress_size = 0
        self.length = 0
        self.offset = None
        self.methods = ()
        self.checksum = None
        self.blocks = 0
        self.valid = None
        self.partial = False

    @property
    def mtime(self):
        """The stored date and time as a naive local datetime (fields brought into range)."""
        if self._mtime is not None:
            return datetime.datetime.fromtimestamp(self._mtime)
        return datetime.datetime(*self.date_time)

    def _timestamp(self):
        """The moment writestr stamps the entry with (local time, as DOS keeps it)."""
        return int(time.mktime(self.date_time + (0, 0, -1)))

    def is_dir(self):
        return False

    def __repr__(self):
        parts = [f"filename={self.filename!r}"]
        if self.offset is not None:
            parts.append(f"offset={self.offset}")
        parts.append(f"file_size={self.file_size}")
        if self.compress_size:
            parts.append(f"compress_size={self.compress_size}")
        if self.methods:
            parts.append(f"methods={','.join(self.methods)}")
        return f"<UlbInfo {' '.join(parts)}>"


def _fields_tuple(date_time):
    return (date_time.year, date_time.month, date_time.day, date_time.hour, date_time.minute,
            date_time.second)


def _info_from_entry(entry):
    info = UlbInfo.__new__(UlbInfo)
    info.raw_name = entry.raw_name
    info.filename = entry.name
    info.shown_name = entry.shown_name
    info.offset = entry.offset
    _fill_from_entry(info, entry)
    return info


def _fill_from_entry(info, entry):
    """The fields an entry has once its data was read or skipped."""
    info.length = entry.length
    info.file_size = entry.size
    info.compress_size = entry.stored
    info.blocks = entry.blocks
    info.methods = _methods_of(entry.methods)
    info.dos_date_time = entry.dos_date_time
    info.date_time = entry.date_time
    info._mtime = entry.mtime
    info.checksum = entry.checksum
    info.valid = None if entry.valid < 0 else bool(entry.valid)
    info.partial = bool(entry.partial)


def _fill_from_written(info, written):
    info.raw_name = bytes(written.raw_name[:written.raw_name_length])
    info.filename = n.text(written.name)
    info.offset = written.offset
    info.length = written.length
    info.file_size = written.size
    info.compress_size = written.stored
    info.blocks = written.blocks
    info.methods = _methods_of(written.methods)
    info.dos_date_time = written.dos_date_time
    info.date_time = _fields_tuple(lib.ulb_dos_fields(written.dos_date_time))
    info._mtime = lib.ulb_dos_to_time(written.dos_date_time)
    info.checksum = written.checksum
    info.valid = True
    info.partial = False


def _size_bound(info):
    """What an entry's bytes are made ready for before they are decoded: its trailer's size,
    unless that is more than its blocks can hold (a damaged field must not cost gigabytes)."""
    return min(info.file_size, n.MAX_BLOCK_LENGTH * info.blocks)


def _invalid_reason(entry):
    """Why an entry failed, as ulba words it: "size", "checksum" or "size, checksum"; or
    "partial" for what salvage kept of an entry whose structure breaks."""
    if entry.partial:
        return "partial"
    return ", ".join(what for what, differs in (("size", entry.decoded_size != entry.size),
                                                ("checksum", entry.decoded_checksum !=
                                                 entry.checksum)) if differs)
