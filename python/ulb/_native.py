"""The C library through ctypes: finding libulb.so.2, its structs and its calls.

Every call goes through ctypes.CDLL, which lets go of the GIL for the length of the foreign
call; the decoding and coding happen inside those calls, so other Python threads run meanwhile.
"""

import ctypes
import os
import struct

from ctypes import (CFUNCTYPE, POINTER, Structure, c_char_p, c_int, c_int64, c_size_t,
                    c_uint, c_uint8, c_uint32, c_uint64, c_void_p)

MAX_NAME_LENGTH = 14
MAX_BLOCK_LENGTH = 20000

OK = 0
END = 1

E_MEMORY = -1
E_ARGUMENT = -2
E_OPEN = -3
E_READ = -4
E_TRUNCATED = -5
E_FORMAT = -6
E_LENGTH = -7
E_WRITE = -8
E_EXISTS = -9
E_NOT_FILE = -10
E_NAME_EMPTY = -11
E_NAME_LENGTH = -12
E_NAME_SEPARATOR = -13
E_NAME_CHARSET = -14
E_NAME_CONTROL = -15
E_NAME_REPEATED = -16
E_TOO_LARGE = -17
E_CODING = -18
E_NOT_SELECTED = -19
E_LOCKED = -20
E_CHANGED = -21
E_IS_DIRECTORY = -22
E_THREAD = -23
E_LINKED = -24
E_APPENDS = -25
E_CANCELED = -26

NAME_ERRORS = frozenset(range(E_NAME_REPEATED, E_NAME_EMPTY + 1))

METHOD_AUTO = -1
METHOD_STORED = 0
METHOD_PAIRS = 1
METHOD_LZW = 2

KIND_ENTRY = 0
KIND_DAMAGE = 1

EXTRACT_REPLACE = 0x1
EXTRACT_RAW_NAMES = 0x2

EXTRACTED = 0
EXTRACT_KEPT = 1
EXTRACT_IS_ARCHIVE = 2
EXTRACT_NO_NAME = 3

WRITE_REPLACE = 0x100
WRITE_BREAK_LINKS = 0x200
WRITE_NO_WAIT = 0x400

NAMES_CP437 = 0
NAMES_DOS = 1


class Fault(Structure):
    _fields_ = [
        ("status", c_int),
        ("offset", c_uint64),
        ("system_error", c_int),
        ("what", c_char_p),
        ("subject", c_char_p),
    ]


class DateTime(Structure):
    _fields_ = [(field, c_int) for field in ("year", "month", "day", "hour", "minute", "second")]


class Entry(Structure):
    _fields_ = [
        ("kind", c_int),
        ("offset", c_uint64),
        ("raw_name", c_uint8 * (MAX_NAME_LENGTH + 1)),
        ("raw_name_length", c_uint),
        ("name", c_char_p),
        ("shown_name", c_char_p),
        ("selected", c_int),
        ("length", c_uint64),
        ("size", c_uint32),
        ("stored", c_uint64),
        ("blocks", c_uint32),
        ("methods", c_uint),
        ("dos_date_time", c_uint32),
        ("date_time", DateTime),
        ("mtime", c_int64),
        ("checksum", c_uint32),
        ("valid", c_int),
        ("decoded_size", c_uint64),
        ("decoded_checksum", c_uint32),
        ("damage", c_char_p),
        ("damage_kind", c_int),
        ("partial", c_int),
    ]


def _layout(structure, codes):
    """A struct.Struct that unpacks the whole of a ctypes structure in one call, its padding
    taken from the offsets ctypes computed."""
    layout = "<"
    at = 0
    for field, _ in structure._fields_:
        descriptor = getattr(structure, field)
        if descriptor.offset > at:
            layout += f"{descriptor.offset - at}x"
        layout += codes[field]
        at = descriptor.offset + descriptor.size
    layout += f"{ctypes.sizeof(structure) - at}x"
    unpacker = struct.Struct(layout)
    assert unpacker.size == ctypes.sizeof(structure)
    return unpacker


# Entries are read field by field from one copy of the struct: far cheaper than through
# ctypes' attribute access, thousands of times per archive.
ENTRY_LAYOUT = _layout(Entry, {
    "kind": "i", "offset": "Q", "raw_name": f"{MAX_NAME_LENGTH + 1}s", "raw_name_length": "I",
    "name": "Q", "shown_name": "Q", "selected": "i", "length": "Q", "size": "I", "stored": "Q",
    "blocks": "I", "methods": "I", "dos_date_time": "I", "date_time": "6i", "mtime": "q",
    "checksum": "I", "valid": "i", "decoded_size": "Q", "decoded_checksum": "I",
    "damage": "Q", "damage_kind": "i", "partial": "i"})
ENTRY_OFFSET_FIELD = Entry.offset.offset


class Extracted(Structure):
    _fields_ = [("outcome", c_int), ("file_name", c_char_p), ("stamped", c_int),
                ("reserved", c_uint64 * 4)]


class Written(Structure):
    _fields_ = [
        ("sequence", c_uint64),
        ("raw_name", c_uint8 * (MAX_NAME_LENGTH + 1)),
        ("raw_name_length", c_uint),
        ("name", c_char_p),
        ("renamed", c_int),
        ("copied", c_int),
        ("changed", c_int),
        ("offset", c_uint64),
        ("length", c_uint64),
        ("size", c_uint32),
        ("stored", c_uint64),
        ("blocks", c_uint32),
        ("methods", c_uint),
        ("dos_date_time", c_uint32),
        ("checksum", c_uint32),
    ]


FILTER_FN = CFUNCTYPE(c_int, c_void_p, c_void_p)
WRITTEN_FN = CFUNCTYPE(None, c_void_p, POINTER(Written))
PROGRESS_FN = CFUNCTYPE(c_int, c_void_p, c_uint64, c_uint64)
# use_errno: what a callback sets with ctypes.set_errno is the errno the library sees after it.
READ_AT_FN = CFUNCTYPE(c_int64, c_void_p, c_uint64, c_void_p, c_size_t, use_errno=True)
READ_FN = CFUNCTYPE(c_int64, c_void_p, c_void_p, c_size_t, use_errno=True)
WRITE_AT_FN = CFUNCTYPE(c_int, c_void_p, c_uint64, c_void_p, c_size_t, use_errno=True)
FINISH_FN = CFUNCTYPE(c_int, c_void_p, c_int, use_errno=True)


class Io(Structure):
    _fields_ = [("user", c_void_p), ("read_at", READ_AT_FN), ("read", READ_FN),
                ("size", c_int64), ("reserved", c_void_p * 4)]


class IoOut(Structure):
    _fields_ = [("user", c_void_p), ("write_at", WRITE_AT_FN), ("finish", FINISH_FN),
                ("reserved", c_void_p * 4)]


_reader_p = c_void_p
_writer_p = c_void_p
_names_p = c_void_p

_SIGNATURES = {
    "ulb_version_number": (c_uint, []),
    "ulb_version_string": (c_char_p, []),
    "ulb_status_string": (c_char_p, [c_int]),
    "ulb_reader_new": (_reader_p, []),
    "ulb_reader_free": (None, [_reader_p]),
    "ulb_reader_set_threads": (c_int, [_reader_p, c_uint]),
    "ulb_reader_threads": (c_uint, [_reader_p]),
    "ulb_reader_set_salvage": (c_int, [_reader_p, c_int]),
    "ulb_reader_set_filter": (c_int, [_reader_p, FILTER_FN, c_void_p]),
    "ulb_reader_open_path": (c_int, [_reader_p, c_char_p]),
    "ulb_reader_open_fd": (c_int, [_reader_p, c_int]),
    "ulb_reader_open_memory": (c_int, [_reader_p, c_void_p, c_size_t]),
    "ulb_reader_open_io": (c_int, [_reader_p, POINTER(Io)]),
    "ulb_reader_set_progress_fn": (c_int, [_reader_p, PROGRESS_FN, c_void_p]),
    "ulb_reader_seek_entry": (c_int, [_reader_p, c_uint64, POINTER(c_void_p)]),
    "ulb_reader_seek_data": (c_int, [_reader_p, c_uint64]),
    "ulb_reader_archive_length": (c_uint32, [_reader_p]),
    "ulb_reader_file_size": (c_uint64, [_reader_p]),
    "ulb_reader_position": (c_uint64, [_reader_p]),
    "ulb_reader_next": (c_int, [_reader_p, POINTER(c_void_p)]),
    "ulb_reader_read": (c_int, [_reader_p, POINTER(c_void_p), POINTER(c_size_t)]),
    "ulb_reader_skip": (c_int, [_reader_p]),
    "ulb_reader_error": (c_char_p, [_reader_p]),
    "ulb_reader_fault": (POINTER(Fault), [_reader_p]),
    "ulb_reader_extract": (c_int, [_reader_p, c_int, c_uint, POINTER(Extracted)]),
    "ulb_writer_new": (_writer_p, []),
    "ulb_writer_free": (None, [_writer_p]),
    "ulb_writer_set_level": (c_int, [_writer_p, c_int]),
    "ulb_writer_set_method": (c_int, [_writer_p, c_int]),
    "ulb_writer_set_threads": (c_int, [_writer_p, c_uint]),
    "ulb_writer_threads": (c_uint, [_writer_p]),
    "ulb_writer_set_names": (c_int, [_writer_p, c_int]),
    "ulb_writer_open_path": (c_int, [_writer_p, c_char_p, c_uint]),
    "ulb_writer_open_fd": (c_int, [_writer_p, c_int]),
    "ulb_writer_open_memory": (c_int, [_writer_p]),
    "ulb_writer_open_io": (c_int, [_writer_p, POINTER(IoOut)]),
    "ulb_writer_set_progress_fn": (c_int, [_writer_p, PROGRESS_FN, c_void_p]),
    "ulb_writer_begin_entry": (c_int, [_writer_p, c_char_p, c_int64]),
    "ulb_writer_begin_entry_raw": (c_int, [_writer_p, c_char_p, c_size_t, c_int64]),
    "ulb_writer_write": (c_int, [_writer_p, c_void_p, c_size_t]),
    "ulb_writer_end_entry": (c_int, [_writer_p]),
    "ulb_writer_add_file": (c_int, [_writer_p, c_char_p, c_char_p]),
    "ulb_writer_copy_entry": (c_int, [_writer_p, _reader_p]),
    "ulb_writer_set_written_fn": (None, [_writer_p, WRITTEN_FN, c_void_p]),
    "ulb_writer_finish": (c_int, [_writer_p]),
    "ulb_writer_memory": (c_int, [_writer_p, POINTER(c_void_p), POINTER(c_size_t)]),
    "ulb_writer_error": (c_char_p, [_writer_p]),
    "ulb_writer_fault": (POINTER(Fault), [_writer_p]),
    "ulb_name_to_utf8": (c_size_t, [c_char_p, c_size_t, c_char_p, c_size_t]),
    "ulb_name_from_utf8": (c_int, [c_char_p, POINTER(c_uint8), POINTER(c_size_t)]),
    "ulb_shown_text": (c_size_t, [c_char_p, c_size_t, c_char_p, c_size_t]),
    "ulb_match": (c_int, [c_char_p, c_char_p]),
    "ulb_names_equal": (c_int, [c_char_p, c_char_p]),
    "ulb_name_key": (None, [c_char_p, c_size_t, POINTER(c_uint8)]),
    "ulb_dos_to_time": (c_int64, [c_uint32]),
    "ulb_time_to_dos": (c_uint32, [c_int64]),
    "ulb_dos_fields": (DateTime, [c_uint32]),
}

LIBRARY_NAME = "libulb.so.2"


def _candidates():
    """Where the library may be, most specific first."""
    named = os.environ.get("ULB_LIBRARY")
    if named:
        # Named explicitly: nothing else is tried, so a wrong path is an error, not a silent
        # fall back to some other copy of the library.
        yield named
        return
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        from . import _installed  # written by the install step, next to this file
        yield _installed.LIBRARY
    except ImportError:
        pass
    yield os.path.join(here, LIBRARY_NAME)
    # The build tree: the package is python/ulb in the source tree, the build beside it.
    source = os.path.dirname(os.path.dirname(here))
    for build in ("build", "build-release", "build-python"):
        yield os.path.join(source, build, LIBRARY_NAME)
    yield LIBRARY_NAME
    # Last, as it runs programs to search (and takes longer than all the rest).
    import ctypes.util
    found = ctypes.util.find_library("ulb")
    if found:
        yield found


def _load():
    tried = []
    named = bool(os.environ.get("ULB_LIBRARY"))
    for candidate in _candidates():
        if os.sep in candidate and not os.path.exists(candidate):
            tried.append(candidate)
            continue
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate} ({error})")
            if named:
                break
    raise ImportError("cannot load the ULB library; tried: " + "; ".join(tried) +
                      " (set ULB_LIBRARY to the path of libulb.so.2)")


lib = _load()
for _name, (_restype, _argtypes) in _SIGNATURES.items():
    _function = getattr(lib, _name)
    _function.restype = _restype
    _function.argtypes = _argtypes
del _name, _restype, _argtypes, _function


def status_string(status):
    return lib.ulb_status_string(status).decode("utf-8", "replace")


def text(pointer_value):
    """A const char * of the library as str; None stays None."""
    if pointer_value is None:
        return None
    return pointer_value.decode("utf-8", "surrogateescape")


METHOD_NAMES = ("stored", "pairs", "lzw")
