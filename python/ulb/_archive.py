"""UlbFile, UlbInfo and the stream of one entry, on the library's reader and writer."""

import ctypes
import datetime
import errno
import fcntl
import io
import operator
import os
import stat
import tempfile
import threading
import time
import warnings
from collections import namedtuple
from ctypes import byref, c_size_t, c_ssize_t, c_void_p, py_object

from . import _native as n
from ._cancel import Cancel, interruptible
from ._fileio import ReadAt, WriteAt, copy_out, shown_file, spool, write_all
from ._errors import BadArchive, InvalidEntry, UlbWarning, reader_exception, writer_exception

lib = n.lib

# The bytes object a read returns is made at its full size first and the decoded chunks are
# copied straight into it, the one copy there has to be; filling a new bytes object before it
# is handed to anyone is what the C API allows.
_new_bytes = ctypes.pythonapi.PyBytes_FromStringAndSize
_new_bytes.restype = py_object
_new_bytes.argtypes = (c_void_p, c_ssize_t)
_bytes_address = ctypes.pythonapi.PyBytes_AsString
_bytes_address.restype = c_void_p
_bytes_address.argtypes = (py_object,)
_memmove = ctypes.memmove
_U64 = ctypes.c_uint64
_INT = ctypes.c_int
_OFFSET_FIELD = n.ENTRY_OFFSET_FIELD
_LENGTH_FIELD = n.Entry.length.offset

Damage = namedtuple("Damage", "offset length reason")
Damage.__doc__ = ("Bytes of a salvaged archive that belong to no entry: offset to offset + "
                  "length - 1.")

_METHOD_NUMBERS = {"auto": n.METHOD_AUTO, "stored": n.METHOD_STORED, "pairs": n.METHOD_PAIRS,
                   "lzw": n.METHOD_LZW}


_METHODS = tuple(tuple(name for bit, name in enumerate(n.METHOD_NAMES) if mask & (1 << bit))
                 for mask in range(8))


def _methods_of(mask):
    return _METHODS[mask & 7]


_unpack_entry = n.ENTRY_LAYOUT.unpack
_ENTRY_SIZE = n.ENTRY_LAYOUT.size
_string_at = ctypes.string_at


class _EntryView:
    """A copy of the library's entry as it stood when it was taken."""

    __slots__ = ("kind", "offset", "raw_name", "name", "shown_name", "selected", "length",
                 "size", "stored", "blocks", "methods", "dos_date_time", "date_time", "mtime",
                 "checksum", "valid", "decoded_size", "decoded_checksum", "damage", "partial")

    def __init__(self, address):
        (self.kind, self.offset, raw_name, raw_name_length, name, shown_name, self.selected,
         self.length, self.size, self.stored, self.blocks, self.methods, self.dos_date_time,
         year, month, day, hour, minute, second, self.mtime, self.checksum, self.valid,
         self.decoded_size, self.decoded_checksum, damage, _damage_kind, self.partial) = \
            _unpack_entry(_string_at(address, _ENTRY_SIZE))
        self.raw_name = raw = raw_name[:raw_name_length]
        self.date_time = (year, month, day, hour, minute, second)
        if raw.isascii() and (text := raw.decode("ascii")).isprintable():
            # Printable ASCII is the same in code page 437 and needs no escapes: most names.
            self.name = self.shown_name = text
        else:
            self.name = _string_at(name).decode("utf-8", "surrogateescape") if name else ""
            self.shown_name = (_string_at(shown_name).decode("utf-8", "surrogateescape")
                               if shown_name else self.name)
        self.damage = _string_at(damage).decode("utf-8", "replace") if damage else None


def _name_key(raw):
    """Stored bytes as DOS compares them: names DOS holds equal have equal keys."""
    if raw is None:
        return None
    key = (ctypes.c_uint8 * max(1, len(raw)))()
    lib.ulb_name_key(raw, len(raw), key)
    return bytes(key[:len(raw)])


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


def _raw_to_text(raw):
    need = lib.ulb_name_to_utf8(None, 0, raw, len(raw))
    buffer = ctypes.create_string_buffer(need + 1)
    lib.ulb_name_to_utf8(buffer, need + 1, raw, len(raw))
    return buffer.value.decode("utf-8", "surrogateescape")


def _library_name(name):
    """A text name as the library takes it, ended by a NUL: a NUL in it would cut it short
    there without a word, so such a name is refused as the control character it is."""
    if "\0" in name:
        raise ValueError(f"{name!r}: {n.status_string(n.E_NAME_CONTROL)}; nothing was written")
    return name.encode("utf-8", "surrogateescape")


def _stored_name(name):
    """The bytes a writer stores for a text name (code page 437)."""
    if "\0" in name:
        return None
    stored = (ctypes.c_uint8 * n.MAX_NAME_LENGTH)()
    length = c_size_t()
    status = lib.ulb_name_from_utf8(name.encode("utf-8", "surrogateescape"), stored, byref(length))
    return bytes(stored[:length.value]) if status == n.OK else None


def _text_key(name):
    """A name as text, as DOS compares it: the key of the bytes it is stored as."""
    raw = _stored_name(name)
    if raw is None:
        # A name the writer refuses (a control character in it) may still be stored in an
        # old archive: the code page's own bytes for it.
        try:
            raw = name.encode("cp437")
        except UnicodeEncodeError:
            return None
    return _name_key(raw)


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
    if entry.partial:
        return "partial"
    return "size" if entry.decoded_size != entry.size else "checksum"


# ---- what readers open ----------------------------------------------------------------------

class _Source:
    """The archive a reader opens: a path, the file under a file object, or bytes in memory.
    Each reader gets its own view of it, so that several can walk it at once."""

    def __init__(self, file):
        self.path = None
        self.reopen = None
        self.start = 0
        self.data = None
        self.address = None
        self.size = 0
        self.io = None       # a file object read at offsets through callbacks
        self.spooled = None  # a stream's bytes, copied into a nameless file of ours
        if isinstance(file, (str, bytes, os.PathLike)):
            self.path = os.fsencode(file)
            self.name = os.fsdecode(file)
            return
        if not hasattr(file, "read"):
            raise TypeError(f"a path or a binary file object is needed, not {type(file).__name__}")
        if isinstance(file, io.TextIOBase):
            raise TypeError("the file object must be opened in binary mode")
        self.name = getattr(file, "name", None)
        if not isinstance(self.name, str):
            self.name = None
        fd = _regular_fileno(file)
        if fd is not None:
            # A descriptor of our own per reader, read by the library at its offsets with no
            # Python in the loop; the caller's file object keeps its position.
            self.reopen = f"/proc/self/fd/{fd}"
            self.start = file.tell()
            try:
                os.close(os.open(self.reopen, os.O_RDONLY | os.O_CLOEXEC))
                return
            except OSError:
                self.reopen = None
        if isinstance(file, io.BytesIO):
            # Bytes that are in memory already are read there: getvalue shares the buffer
            # rather than copying it, and the library reads it in place, on its threads too,
            # with no call back into Python for every block.
            data = file.getvalue()
            self.start = file.tell()
            self.data = data
            self.address = ctypes.cast(ctypes.c_char_p(data), c_void_p).value or 0
            self.size = len(data)
            return
        if _seekable(file):
            self.io = ReadAt(file)
            return
        self.spooled = spool(file)

    def open(self, handle):
        """Opens the reader on the archive: (status, a descriptor to close after it)."""
        if self.path is not None:
            return lib.ulb_reader_open_path(handle, self.path), None
        if self.reopen is not None:
            fd = os.open(self.reopen, os.O_RDONLY | os.O_CLOEXEC)
            try:
                os.lseek(fd, self.start, os.SEEK_SET)
                return lib.ulb_reader_open_fd(handle, fd), fd
            except BaseException:
                os.close(fd)
                raise
        if self.io is not None:
            return lib.ulb_reader_open_io(handle, byref(self.io.io)), None
        if self.spooled is not None:
            # read at its offsets (pread): readers share it, and its position stays at 0
            return lib.ulb_reader_open_fd(handle, self.spooled.fileno()), None
        start = min(self.start, self.size)
        return lib.ulb_reader_open_memory(handle, self.address + start, self.size - start), None

    def take_error(self):
        """What a callback reading the file object raised, if one did."""
        return self.io.take_error() if self.io is not None else None

    def close(self):
        if self.spooled is not None:
            self.spooled.close()
            self.spooled = None


def _writable_at(file):
    """Whether the writer can put bytes at any offset of the file object: seekable, and not
    opened to append (where every write lands at the end)."""
    if not _seekable(file):
        return False
    try:
        return not fcntl.fcntl(file.fileno(), fcntl.F_GETFL) & os.O_APPEND
    except (OSError, AttributeError, ValueError):
        return True


def _seekable(file):
    try:
        return bool(file.seekable())
    except (OSError, AttributeError, ValueError):
        return False


def _regular_fileno(file):
    try:
        fd = file.fileno()
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        file.tell()
        return fd
    except (OSError, AttributeError, ValueError):
        return None


class _Reader:
    """One walk through the archive on one library reader."""

    def __init__(self, source, threads=1, salvage=False, select=False):
        handle = lib.ulb_reader_new()
        if not handle:
            raise MemoryError("out of memory")
        self.handle = handle
        self.fd = None
        self.source = source
        self.salvage = salvage
        self.name = source.name
        self.cancel = Cancel()
        self.current = -1   # offset of the entry handed out last
        self.target = 0     # entries from here on are wanted ...
        self.wanted = None  # ... or, when this is a set, the entries at these offsets
        self.failure = None
        self._entry = c_void_p()
        self._entry_ref = byref(self._entry)
        self._data = c_void_p()
        self._size = c_size_t()
        self._data_ref = byref(self._data)
        self._size_ref = byref(self._size)
        self._filter = None
        try:
            lib.ulb_reader_set_threads(handle, threads)
            lib.ulb_reader_set_salvage(handle, 1 if salvage else 0)
            lib.ulb_reader_set_progress_fn(handle, self.cancel.function, None)
            if select:
                self._filter = n.FILTER_FN(self._select)
                lib.ulb_reader_set_filter(handle, self._filter, None)
            status, self.fd = source.open(handle)
            if status != n.OK:
                raise self.fail(status)
        except BaseException:
            self.free()
            raise

    def _select(self, _context, entry):
        try:
            offset = _U64.from_address(entry + _OFFSET_FIELD).value
            wanted = self.wanted
            return int(offset in wanted) if wanted is not None else int(offset >= self.target)
        except BaseException as error:  # never let an exception unwind through the library
            if not isinstance(error, Exception):
                self.cancel.keep(error)   # a KeyboardInterrupt that landed here
            return 1

    def fail(self, status):
        """The exception of a failed call: what stopped it from inside (a KeyboardInterrupt
        through the progress function, the file object's own error), else the fault's."""
        failure = reader_exception(self.handle, status, self.name)
        cause = self.source.take_error()
        if cause is not None:
            failure.__cause__ = cause
        self.failure = failure   # before a KeyboardInterrupt is raised: the reader is stopped
        raised = self.cancel.take()
        if raised is not None:
            self.failure = raised
            return raised
        return failure

    def _interrupted(self):
        """A call that ended well may still have caught an interrupt in a callback."""
        if self.cancel.raised is not None:
            raise self.fail(n.E_CANCELED)

    def next(self):
        """The next entry (the library's struct, valid until the next call), or None."""
        status = lib.ulb_reader_next(self.handle, self._entry_ref)
        self._interrupted()
        if status == n.OK:
            entry = _EntryView(self._entry.value)
            self.current = entry.offset
            return entry
        if status == n.END:
            return None
        raise self.fail(status)

    def advance(self):
        """On to the next entry without looking at it: False at the end."""
        status = lib.ulb_reader_next(self.handle, self._entry_ref)
        self._interrupted()
        if status == n.OK:
            return True
        if status == n.END:
            return False
        raise self.fail(status)

    def skip(self):
        status = lib.ulb_reader_skip(self.handle)
        self._interrupted()
        if status != n.OK:
            raise self.fail(status)

    def can_seek(self, offset):
        """Whether seek(offset) can get there: any entry without salvage (salvage reads every
        entry whole to prove it, so it only walks on)."""
        return self.failure is None and (not self.salvage or self.current < offset)

    def seek(self, offset):
        """Goes to the entry at offset, as listed: straight there, or on with the next
        entry where that is the one (the decoding threads then keep their read-ahead)."""
        if self.salvage or not self._is_next(offset):
            if not self.salvage:
                status = lib.ulb_reader_seek_entry(self.handle, offset, self._entry_ref)
                self._interrupted()
                if status == n.OK:
                    self.current = offset
                    return
                if status != n.E_FORMAT:
                    raise self.fail(status)
                self._changed(offset)
            if self.current >= offset:
                self._changed(offset)
        while True:
            if not self.advance():
                break
            address = self._entry.value
            at = _U64.from_address(address + _OFFSET_FIELD).value
            self.current = at
            if at >= offset and _INT.from_address(address).value == n.KIND_ENTRY:
                if at == offset:
                    return
                break
        self._changed(offset)

    def _is_next(self, offset):
        if self.current < 0:
            return False
        address = self._entry.value
        length = _U64.from_address(address + _LENGTH_FIELD).value
        return length > 0 and self.current + length == offset

    def _changed(self, offset):
        self.failure = BadArchive(f"{self.name}: no entry at offset {offset}: the archive "
                                  "changed since it was listed", offset)
        raise self.failure

    def seek_data(self, position):
        """The current entry's bytes from position on, at the next read."""
        status = lib.ulb_reader_seek_data(self.handle, position)
        self._interrupted()
        if status not in (n.OK, n.END):
            raise self.fail(status)

    def entry(self):
        """The current entry as it stands now (the fields after the data filled once read)."""
        return _EntryView(self._entry.value)

    def read_data(self, limit):
        """The rest of the current entry's data as bytes. limit bounds what is made ready
        before the first chunk (the trailer's size may be a damaged field)."""
        handle = self.handle
        data = self._data
        size = self._size
        data_ref = self._data_ref
        size_ref = self._size_ref
        read = lib.ulb_reader_read
        result = _new_bytes(None, limit)
        base = _bytes_address(result)
        at = 0
        spill = None
        while True:
            status = read(handle, data_ref, size_ref)
            if status != n.OK:
                break
            count = size.value
            if at + count <= limit:
                _memmove(base + at, data.value, count)
                at += count
            else:
                if spill is None:
                    spill = []
                spill.append(ctypes.string_at(data.value, count))
        self._interrupted()
        if status != n.END:
            raise self.fail(status)
        if spill is not None:
            return result[:at] + b"".join(spill)
        return result if at == limit else result[:at]

    def drain(self):
        """Decodes the rest of the current entry, keeping nothing: the library checks it."""
        handle = self.handle
        data_ref = self._data_ref
        size_ref = self._size_ref
        read = lib.ulb_reader_read
        status = read(handle, data_ref, size_ref)
        while status == n.OK:
            status = read(handle, data_ref, size_ref)
        self._interrupted()
        if status != n.END:
            raise self.fail(status)

    def chunk(self):
        """The next decoded chunk as (address, size), or None at the entry's end."""
        status = lib.ulb_reader_read(self.handle, self._data_ref, self._size_ref)
        self._interrupted()
        if status == n.OK:
            return self._data.value, self._size.value
        if status == n.END:
            return None
        raise self.fail(status)

    def free(self):
        if self.handle:
            lib.ulb_reader_free(self.handle)
            self.handle = None
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


# ---- writers --------------------------------------------------------------------------------

class _Writer:
    def __init__(self, level, method, threads, on_written):
        handle = lib.ulb_writer_new()
        if not handle:
            raise MemoryError("out of memory")
        self.handle = handle
        self.on_written = on_written
        self.io = None
        self.cancel = Cancel()
        self._written = n.WRITTEN_FN(self._report)
        for call, value in ((lib.ulb_writer_set_level, level),
                            (lib.ulb_writer_set_method, method),
                            (lib.ulb_writer_set_threads, threads)):
            status = call(handle, value)
            if status != n.OK:
                self.free()
                raise ValueError(n.status_string(status))
        lib.ulb_writer_set_written_fn(handle, self._written, None)
        lib.ulb_writer_set_progress_fn(handle, self.cancel.function, None)

    def _report(self, _context, written):
        if self.on_written is None:
            return
        try:
            self.on_written(written.contents)
        except BaseException as error:  # never let an exception unwind through the library
            if not isinstance(error, Exception):
                self.cancel.keep(error)   # a KeyboardInterrupt that landed here

    def open_io(self, file, name):
        """Into a seekable file object, written at the library's offsets as it codes."""
        self.io = WriteAt(file, name)
        self.check(lib.ulb_writer_open_io(self.handle, byref(self.io.io)), name)

    def check(self, status, subject=None):
        """Raises what stopped the call: a KeyboardInterrupt through the progress function,
        the file object's own error, else the fault's."""
        raised = self.cancel.take()
        if raised is not None:
            raise raised
        if status != n.OK:
            cause = self.io.take_error() if self.io is not None else None
            if cause is not None:
                raise cause
            raise writer_exception(self.handle, status, subject)

    def free(self):
        if self.handle:
            lib.ulb_writer_free(self.handle)
            self.handle = None


def _buffer_of(data):
    """data as something ulb_writer_write can point at without a copy where it can, and its
    length in bytes."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    if isinstance(data, bytes):
        return data, len(data)
    view = memoryview(data)
    if not view.contiguous:
        data = view.tobytes()
        return data, len(data)
    view = view.cast("B")
    if view.readonly:
        data = view.tobytes()
        return data, len(data)
    return (ctypes.c_char * len(view)).from_buffer(view), len(view)


# ---- the archive ----------------------------------------------------------------------------

# Archives this process is replacing. The library locks an archive it replaces and a second
# writer waits for the first: across processes that is what is wanted, but a second UlbFile
# of the same archive in this process would wait for itself forever.
_taken = set()
_taken_lock = threading.Lock()


def _take(path):
    try:
        status = os.stat(path)
    except FileNotFoundError:
        return None
    key = (status.st_dev, status.st_ino)
    with _taken_lock:
        if key in _taken:
            raise OSError(errno.EBUSY, "another UlbFile of this process is writing it", path)
        _taken.add(key)
    return key


def _give_up(key):
    if key is not None:
        with _taken_lock:
            _taken.discard(key)


class UlbFile:
    """A ULB archive, the way zipfile.ZipFile is a zip archive.

    file: a path, a path-like object or a binary file object. mode: "r" read, "w" a new
    archive (an old one is replaced), "x" a new archive where there is none, "a" update: new
    names go at the end, a name written again replaces its entry where it stood, every other
    entry is copied byte for byte. A written archive is finished by close() (the end of a with
    block), and only then takes its name; if the with block ends in an exception nothing is
    written (an updated archive stays as it was).
    level 1-9 and method ("auto", "stored", "pairs", "lzw") shape what is written; threads is
    the number of threads that decode or code (0: one per processor); salvage reads a damaged
    archive to its end, past every damage (see damage).
    A file object is read and written at offsets, never held whole in memory: one that cannot
    seek is copied into a nameless file in $TMPDIR first (to read), or gets the archive from
    one at close (to write). Entries may be read in any order; their streams seek. Ctrl-C
    during a long call stops it cleanly and raises KeyboardInterrupt.
    """

    def __init__(self, file, mode="r", *, level=6, method="auto",
                 threads=0, salvage=False):
        if mode not in ("r", "w", "a", "x"):
            raise ValueError("UlbFile requires mode 'r', 'w', 'x', or 'a'")
        if not isinstance(level, int) or not 1 <= level <= 9:
            raise ValueError(f"level {level!r} is not 1 to 9")
        if isinstance(method, str):
            if method not in _METHOD_NUMBERS:
                raise ValueError(f"method {method!r} is not auto, stored, pairs or lzw")
            method = _METHOD_NUMBERS[method]
        elif method not in _METHOD_NUMBERS.values():
            raise ValueError(f"method {method!r} is not auto, stored, pairs or lzw")
        if not isinstance(threads, int) or threads < 0:
            raise ValueError(f"threads {threads!r} is not a count (0: one per processor)")
        self.mode = mode
        self.level = level
        self.method = method
        self.threads = threads
        self.salvage = bool(salvage)
        self.debug = 0
        self._lock = threading.RLock()
        self._infos = []
        self._damage = []
        self._exact = {}
        self._keyed = None         # DOS key of an entry's stored bytes -> its info
        self._listed_keyed = None  # DOS key of an entry's name as listed -> its info
        self._indexed = True
        self._old_index = {}  # id of a listed info -> where it stands in _infos
        self._old_by_key = None  # DOS key of a listed entry's name -> where such entries stand
        self._cursor = None
        self._cursor_busy = False
        self._writer = None
        self._holding = None
        self._writing = False  # an entry open for writing through open(name, "w")
        self._replaced = {}   # index in _infos of an old entry -> its new info (mode "a")
        self._reported = []   # infos by the writer's sequence: in the order begun or copied
        self._closed = False
        self._fileobj = None
        self._file_start = 0
        self._path = None
        self._source = None
        self._old_source = None
        self._taken = None     # what _take gave for the archive being replaced
        self._final = None     # mode "a": the writer of the updated archive
        self._old_copy = None  # mode "a": a reader of the old archive, for the copies
        self._spool = None     # mode "a": the scratch file the new entries are coded into
        self._out_spool = None  # a file object's archive made in a file of ours first
        self._held_offsets = []  # mode "a": where each new entry starts in it, by sequence

        if isinstance(file, (str, bytes, os.PathLike)):
            self._path = os.fspath(file)
            self.filename = os.fsdecode(file)
        else:
            self._fileobj = file
            name = getattr(file, "name", None)
            self.filename = name if isinstance(name, str) else None

        try:
            if mode == "r":
                self._source = _Source(file)
                self._list(self._source)
            elif mode in ("w", "x"):
                self._start_new(exclusive=(mode == "x"))
            else:
                self._start_update()
        except BaseException:
            self._release()
            raise

    # ---- opening ------------------------------------------------------------------------

    @interruptible
    def _list(self, source):
        """The entries from their headers and trailers (decoding nothing, unless salvage must
        prove each entry by decoding it)."""
        reader = _Reader(source, self.threads if self.salvage else 1, self.salvage)
        try:
            while reader.advance():
                if not self.salvage:
                    reader.skip()
                entry = reader.entry()
                if entry.kind == n.KIND_DAMAGE:
                    self._damage.append(Damage(entry.offset, entry.length, entry.damage))
                    continue
                self._add_listed(_info_from_entry(entry))
        finally:
            reader.free()

    def _add_listed(self, info):
        self._old_index[id(info)] = len(self._infos)
        self._infos.append(info)
        self._indexed = False

    def _reindex(self):
        exact = {}
        for info in self._infos:
            if info is not None:
                exact.setdefault(info.filename, info)
        self._exact = exact
        self._keyed = None   # made when a name is first not found as it is given
        self._listed_keyed = None
        self._indexed = True

    def _keyed_index(self):
        if self._keyed is None:
            keyed = {}
            for info in self._infos:
                if info is None:
                    continue
                raw = info.raw_name if info.raw_name is not None else \
                    _stored_name(info.filename)
                if raw is not None:
                    keyed.setdefault(_name_key(raw), info)
            self._keyed = keyed
        return self._keyed

    def _listed_index(self):
        # By the names as listed, which text is compared with: stored bytes with a NUL in
        # them list as what comes before it, as DOS reads the name.
        if self._listed_keyed is None:
            keyed = {}
            for info in self._infos:
                if info is not None and (key := _text_key(info.filename)) is not None:
                    keyed.setdefault(key, info)
            self._listed_keyed = keyed
        return self._listed_keyed

    def _start_new(self, exclusive):
        if self._path is not None:
            if exclusive and os.path.lexists(self._path):
                raise FileExistsError(17, os.strerror(17), self._path)
            if not exclusive:
                self._taken = _take(self._path)
            self._writer = self._new_writer()
            self._writer.check(lib.ulb_writer_open_path(
                self._writer.handle, os.fsencode(self._path), 0 if exclusive else n.WRITE_REPLACE),
                self._path)
        else:
            if not hasattr(self._fileobj, "write"):
                raise TypeError("a path or a writable binary file object is needed")
            self._writer = self._new_writer()
            if _writable_at(self._fileobj):
                self._writer.open_io(self._fileobj, self.filename)
            else:
                # The length field goes first in the archive but is known last: a stream
                # gets the archive once it is whole, from a nameless file of ours.
                self._out_spool = tempfile.TemporaryFile(buffering=0)
                self._writer.check(lib.ulb_writer_open_fd(self._writer.handle,
                                                          self._out_spool.fileno()))

    def _start_update(self):
        if self._path is not None:
            if not os.path.lexists(self._path):
                self._start_new(exclusive=True)
                self.mode = "a"
                return
            self._old_source = _Source(self._path)
            self._taken = _take(self._path)
            # The archive is taken for the update now: refused at once if it cannot be
            # replaced, and locked against other writers until the new one takes its place.
            self._final = self._new_writer()
            self._final.check(lib.ulb_writer_open_path(
                self._final.handle, os.fsencode(self._path), n.WRITE_REPLACE), self._path)
            # and the old bytes kept open as they are now, for the copies
            self._old_copy = _Reader(self._old_source)
        else:
            file = self._fileobj
            if not file.seekable():
                raise io.UnsupportedOperation("mode 'a' needs a seekable file object")
            self._file_start = file.tell()
            end = file.seek(0, io.SEEK_END)
            file.seek(self._file_start)
            if end <= self._file_start:
                self._start_new(exclusive=False)
                return
            self._old_source = _Source(file)
        self._list(self._old_source)
        # New entries are coded as they come, into a scratch file; close() puts them where
        # they go among the old ones, copied byte for byte like those. Where each goes is
        # known only once every name is given, so they cannot go to the archive at once; in
        # memory they cost their size twice over (1 GB added peaked at 2.2 GB resident). The
        # file has no name ($TMPDIR, as ulba's scratch), so nothing of it outlives the
        # process, however that ends.
        self._spool = tempfile.TemporaryFile(buffering=0)
        self._holding = _Writer(self.level, self.method, self.threads, self._on_held)
        self._holding.check(lib.ulb_writer_open_fd(self._holding.handle, self._spool.fileno()))

    def _new_writer(self):
        return _Writer(self.level, self.method, self.threads, self._on_written)

    def _on_held(self, written):
        # Reports come in archive order, one per entry begun: the sequence is the index.
        if written.sequence == len(self._held_offsets):
            self._held_offsets.append(written.offset)

    def _on_written(self, written):
        # A report may come in any later call, even inside the next entry's begin, so the
        # entry's info is in the list before its first call.
        if written.sequence < len(self._reported):
            _fill_from_written(self._reported[written.sequence], written)

    # ---- names ----------------------------------------------------------------------------

    def namelist(self):
        return [info.filename for info in self._infos if info is not None]

    def infolist(self):
        return [info for info in self._infos if info is not None]

    def getinfo(self, name):
        """The entry of that name, matched as DOS matches names: without regard to case."""
        info = self._find(name)
        if info is None:
            raise KeyError(f"there is no item named {name!r} in the archive")
        return info

    def _find(self, name):
        if isinstance(name, UlbInfo):
            return name
        if not self._indexed:
            self._reindex()
        if isinstance(name, (bytes, bytearray)):
            return self._keyed_index().get(_name_key(bytes(name)))
        info = self._exact.get(name)
        if info is not None:
            return info
        key = _text_key(name)
        return self._listed_index().get(key) if key is not None else None

    @property
    def damage(self):
        """The ranges of a salvaged archive that belong to no entry, in file order."""
        return list(self._damage)

    def printdir(self, file=None):
        print(f"{'File Name':<14} {'Modified':>19} {'Size':>11} {'Stored':>11}  Methods",
              file=file)
        for info in self.infolist():
            stamp = "%04d-%02d-%02d %02d:%02d:%02d" % info.date_time
            print(f"{info.shown_name or info.filename:<14} {stamp:>19} {info.file_size:>11} "
                  f"{info.compress_size:>11}  {','.join(info.methods)}", file=file)

    # ---- reading --------------------------------------------------------------------------

    def _check_readable(self):
        if self._closed:
            raise ValueError("I/O operation on a closed archive")
        if self.mode != "r":
            raise ValueError("the archive is open for writing: read it with mode 'r'")

    def _member(self, member):
        self._check_readable()
        info = member if isinstance(member, UlbInfo) else self.getinfo(member)
        if info.offset is None:
            raise KeyError(f"{info.filename!r} is not an entry of this archive")
        return info

    def _borrow(self, offset):
        """A reader that can go to the entry at offset: the archive's own cursor when it is
        free (and, with salvage, not past it), else a reader of its own."""
        with self._lock:
            cursor = self._cursor
            if not self._cursor_busy:
                self._cursor_busy = True
                if cursor is not None and cursor.can_seek(offset):
                    cursor.target = offset
                    return cursor
                self._cursor = None
                if cursor is not None:
                    cursor.free()
                try:
                    cursor = _Reader(self._source, self.threads, self.salvage, select=True)
                except BaseException:
                    self._cursor_busy = False
                    raise
                cursor.target = offset
                self._cursor = cursor
                return cursor
        reader = _Reader(self._source, self.threads, self.salvage, select=True)
        reader.target = offset
        return reader

    def _give_back(self, reader):
        with self._lock:
            if reader is self._cursor:
                self._cursor_busy = False
                if reader.failure is not None or self._closed:
                    self._cursor = None
                    reader.free()
                return
        reader.free()

    @interruptible
    def read(self, member):
        """The entry's bytes, decoded and checked: InvalidEntry when its size or checksum does
        not match its trailer (with the bytes it decoded to)."""
        info = self._member(member)
        reader = self._borrow(info.offset)
        try:
            reader.seek(info.offset)
            data = reader.read_data(_size_bound(info))
            entry = reader.entry()
            _fill_from_entry(info, entry)
            if entry.valid == 0:
                raise InvalidEntry(info, data, _invalid_reason(entry))
            return data
        finally:
            self._give_back(reader)

    def open(self, member, mode="r"):
        """mode "r": a binary stream of the entry's bytes, decoded as they are read; the read
        that reaches its end raises InvalidEntry when they do not match the trailer.
        mode "w": a stream that writes a new entry (named and stamped as writestr does),
        finished when the stream is closed; nothing else is written meanwhile."""
        if mode == "w":
            return self._open_entry(member)
        if mode != "r":
            raise ValueError("open() requires mode 'r' or 'w'")
        info = self._member(member)
        reader = self._borrow(info.offset)
        try:
            reader.seek(info.offset)
        except BaseException:
            self._give_back(reader)
            raise
        return UlbExtFile(self, reader, info)

    @interruptible
    def testarchive(self):
        """Decodes every entry and checks it: the name of the first that fails, else None.
        A block that does not decode fails its entry too."""
        self._check_readable()
        reader = _Reader(self._source, self.threads, self.salvage)
        try:
            while True:
                entry = reader.next()
                if entry is None:
                    return None
                if entry.kind != n.KIND_ENTRY:
                    continue
                name = entry.name
                try:
                    reader.drain()
                except BadArchive:
                    return name
                if reader.entry().valid == 0:
                    return name
        finally:
            reader.free()

    testzip = testarchive

    @interruptible
    def extract(self, member, path=None, *, overwrite=False):
        """Writes the entry as a file in the directory path (default: the current one) under
        the last component of its name, never anywhere else: no link is followed, and a file
        already there is kept unless overwrite. Returns the file's path. FileExistsError when
        something was kept, ValueError when the name has no last component to use,
        InvalidEntry (after the file is written, as ulba x writes it) when it does not match
        its trailer."""
        info = self._member(member)
        directory = os.getcwd() if path is None else os.fspath(path)
        os.makedirs(directory, exist_ok=True)
        reader = self._borrow(info.offset)
        try:
            reader.seek(info.offset)
            outcome, file_name = self._extract_current(reader, directory, overwrite)
            entry = reader.entry()
            _fill_from_entry(info, entry)
            target = os.path.join(directory, file_name) if file_name else None
            if outcome in (n.EXTRACT_KEPT, n.EXTRACT_IS_ARCHIVE):
                raise FileExistsError(17, "kept: something stands at the name" if
                                      outcome == n.EXTRACT_KEPT else "kept: it is the archive",
                                      target)
            if outcome == n.EXTRACT_NO_NAME:
                raise ValueError(f"{info.shown_name}: the name's last component is empty, "
                                 "'.' or '..'")
            if entry.valid == 0:
                raise InvalidEntry(info, None, _invalid_reason(entry))
            return target
        finally:
            self._give_back(reader)

    @interruptible
    def extractall(self, path=None, members=None, *, overwrite=False):
        """Extracts every entry (or those of members, names or UlbInfo) as extract() does, in
        archive order, going on past what ulba x warns about: a file kept, a name skipped, an
        entry that does not match its trailer (written all the same). Each of those is a
        UlbWarning. Returns the paths written."""
        self._check_readable()
        directory = os.getcwd() if path is None else os.fspath(path)
        os.makedirs(directory, exist_ok=True)
        if members is None:
            wanted = None
        else:
            wanted = {self._member(member).offset for member in members}
        by_offset = {info.offset: info for info in self._infos}
        written = []
        reader = _Reader(self._source, self.threads, self.salvage, select=wanted is not None)
        reader.wanted = wanted
        try:
            fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            try:
                while True:
                    entry = reader.next()
                    if entry is None:
                        break
                    if entry.kind != n.KIND_ENTRY or (wanted is not None and
                                                      entry.offset not in wanted):
                        continue
                    info = by_offset.get(entry.offset)
                    outcome, file_name = self._extract_current(reader, directory, overwrite, fd)
                    entry = reader.entry()
                    if info is not None:
                        _fill_from_entry(info, entry)
                    shown = entry.shown_name
                    if outcome == n.EXTRACTED:
                        written.append(os.path.join(directory, file_name))
                        if entry.valid == 0:
                            warnings.warn(f"{shown}: INVALID ({_invalid_reason(entry)}), "
                                          "written all the same", UlbWarning, stacklevel=2)
                    elif outcome == n.EXTRACT_NO_NAME:
                        warnings.warn(f"{shown}: skipped: the name's last component is empty,"
                                      " '.' or '..'", UlbWarning, stacklevel=2)
                    else:
                        warnings.warn(f"{shown}: kept {os.path.join(directory, file_name)!r}"
                                      + (" (the archive itself)" if
                                         outcome == n.EXTRACT_IS_ARCHIVE else ""),
                                      UlbWarning, stacklevel=2)
            finally:
                os.close(fd)
        finally:
            reader.free()
        return written

    def _extract_current(self, reader, directory, overwrite, fd=None):
        own = fd is None
        if own:
            fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            result = n.Extracted()
            status = lib.ulb_reader_extract(reader.handle, fd,
                                            n.EXTRACT_REPLACE if overwrite else 0, byref(result))
        finally:
            if own:
                os.close(fd)
        if status == n.E_WRITE:
            # The entry was still read to its end: the reader goes on, the caller hears why.
            exception = reader_exception(reader.handle, status, reader.name)
            raise exception
        if status != n.OK:
            raise reader.fail(status)
        file_name = result.file_name
        return result.outcome, (os.fsdecode(file_name) if file_name else None)

    # ---- writing --------------------------------------------------------------------------

    def _check_writable(self):
        if self._closed:
            raise ValueError("I/O operation on a closed archive")
        if self.mode == "r":
            raise ValueError("write() requires mode 'w', 'x', or 'a'")

    def _target_writer(self):
        return self._holding if self._holding is not None else self._writer

    def _describe(self, arcname_or_info):
        """The info, stored name and moment of an entry about to be written."""
        if isinstance(arcname_or_info, UlbInfo):
            info = arcname_or_info
            name = info.raw_name if info.raw_name is not None else info.filename
            return info, name, info._timestamp()
        moment = int(time.time())
        return UlbInfo(arcname_or_info, time.localtime(moment)[:6]), arcname_or_info, moment

    def _start_entry(self, info, name, moment):
        """Begins an entry on the writer in use, its info listed first (see _on_written)."""
        if self._writing:
            raise ValueError("an entry is being written through open(): close it first")
        writer = self._target_writer()
        self._reported.append(info)
        try:
            self._begin(writer, name, moment)
        except BaseException:
            self._reported.pop()
            raise
        return writer

    @interruptible
    def writestr(self, arcname_or_info, data):
        """An entry of these bytes (str is written as UTF-8). A str name is stamped with the
        current time, a UlbInfo with its date_time; bytes as a name are stored as they are."""
        self._check_writable()
        info, name, moment = self._describe(arcname_or_info)
        buffer, size = _buffer_of(data)
        with self._lock:
            writer = self._start_entry(info, name, moment)
            info.file_size = size
            writer.check(lib.ulb_writer_write(writer.handle, buffer, size))
            writer.check(lib.ulb_writer_end_entry(writer.handle))
            self._written_entry(info)

    def _open_entry(self, arcname_or_info, moment=None):
        self._check_writable()
        info, name, default_moment = self._describe(arcname_or_info)
        with self._lock:
            writer = self._start_entry(info, name, default_moment if moment is None else moment)
            info.file_size = 0
            self._writing = True
        return UlbEntryWriter(self, writer, info)

    def _entry_written(self, writer, info):
        with self._lock:
            self._writing = False
            if writer.handle is None:
                raise ValueError("the archive was closed while the entry was being written")
            writer.check(lib.ulb_writer_end_entry(writer.handle))
            self._written_entry(info)

    @interruptible
    def write(self, filename, arcname=None):
        """A regular file as one entry, with its modification time, named arcname or by the
        last component of its path (bytes as arcname are stored as they are)."""
        self._check_writable()
        path = os.fspath(filename)
        if isinstance(arcname, (bytes, bytearray)):
            self._write_raw_named(path, bytes(arcname))
            return
        name = os.path.basename(os.fsdecode(path)) if arcname is None else os.fspath(arcname)
        info = UlbInfo(name)
        with self._lock:
            if self._writing:
                raise ValueError("an entry is being written through open(): close it first")
            writer = self._target_writer()
            encoded = _library_name(name)
            source = os.fsencode(path)
            if b"\0" in source:
                raise ValueError("embedded null byte")   # as open() says
            self._reported.append(info)
            status = lib.ulb_writer_add_file(writer.handle, source, encoded)
            if status != n.OK:
                self._reported.pop()
            if status in n.NAME_ERRORS:
                raise ValueError(f"{name!r}: {n.status_string(status)}; nothing was written")
            writer.check(status, os.fsdecode(path))
            self._written_entry(info)

    def _write_raw_named(self, path, raw):
        """A file under stored bytes that are no text: read here, since the library's
        add_file takes a text name."""
        with open(path, "rb") as source:
            status = os.fstat(source.fileno())
            if not stat.S_ISREG(status.st_mode):
                raise OSError(f"{os.fsdecode(path)}: not a regular file")
            with self._open_entry(UlbInfo(raw), moment=int(status.st_mtime)) as entry:
                while chunk := source.read(1 << 20):
                    entry.write(chunk)

    def _begin(self, writer, name, moment):
        if isinstance(name, (bytes, bytearray)):
            status = lib.ulb_writer_begin_entry_raw(writer.handle, bytes(name), len(name), moment)
        else:
            status = lib.ulb_writer_begin_entry(writer.handle, _library_name(name), moment)
        if status in n.NAME_ERRORS:
            raise ValueError(f"{name!r}: {n.status_string(status)}; nothing was written")
        writer.check(status)

    def _written_entry(self, info):
        # In an update, an entry whose name is given again (as DOS compares names) takes its
        # place; a later old entry of the same name (another tool let it in) stays, as ulba a
        # keeps it, and is warned about.
        places = None
        if self._holding is not None:
            if self._old_by_key is None:
                self._old_by_key = {}
                for old_info in self._infos:
                    self._old_by_key.setdefault(_name_key(old_info.raw_name), []).append(
                        self._old_index[id(old_info)])
            raw = info.raw_name if info.raw_name is not None else _stored_name(info.filename)
            places = self._old_by_key.pop(_name_key(raw), None)
        if not places:
            self._infos.append(info)
        else:
            self._replaced[places[0]] = info
            self._infos[places[0]] = info
            for later in places[1:]:
                warnings.warn(f"'{self.filename}' holds '{self._infos[later].shown_name}' more "
                              "than once: the first is replaced, this one kept", UlbWarning,
                              stacklevel=3)
        self._indexed = False

    # ---- closing --------------------------------------------------------------------------

    @interruptible
    def close(self):
        """Finishes a written archive (only now does it take its name) and lets go of
        everything."""
        if self._closed:
            return
        if self._writing:
            raise ValueError("an entry is being written through open(): close it before the "
                             "archive")
        try:
            if self._holding is not None:
                if self._reported:
                    self._finish_update()
            elif self._writer is not None:
                self._finish_new()
        finally:
            self._closed = True
            self._release()

    def _finish_new(self):
        writer = self._writer
        writer.check(lib.ulb_writer_finish(writer.handle), self._path)
        if self._out_spool is not None:
            copy_out(self._out_spool, self._fileobj, self.filename)

    def _finish_update(self):
        holding = self._holding
        holding.check(lib.ulb_writer_finish(holding.handle))
        held_offsets = self._held_offsets   # every entry is reported by the end of finish
        self._spool.seek(0)
        held_source = _Source(self._spool)
        new_infos = self._reported
        held_index = {id(info): k for k, info in enumerate(new_infos)}

        # The final order: every old entry where it stood (or its replacement), then the new
        # names in the order they were written.
        order = []  # (from the held archive?, offset there)
        for index, info in enumerate(self._infos):
            if info is None:
                continue
            if self._old_index.get(id(info)) == index:
                order.append((False, info.offset))
            else:
                order.append((True, held_offsets[held_index[id(info)]]))
        self._infos = self.infolist()
        self._reported = list(self._infos)

        final, self._final = self._final, None
        old, self._old_copy = self._old_copy, None
        try:
            if final is None:
                # A file object: the old entries are read from it, so the new archive is
                # made beside it, in a nameless file of ours, and copied over it once whole.
                final = self._new_writer()
                self._out_spool = tempfile.TemporaryFile(buffering=0)
                final.check(lib.ulb_writer_open_fd(final.handle, self._out_spool.fileno()))
                old = _Reader(self._old_source)
            held_reader = None
            try:
                for from_held, offset in order:
                    if from_held:
                        if held_reader is None or held_reader.current >= offset:
                            if held_reader is not None:
                                held_reader.free()
                            held_reader = _Reader(held_source)
                        held_reader.seek(offset)
                        final.check(lib.ulb_writer_copy_entry(final.handle, held_reader.handle))
                    else:
                        old.seek(offset)
                        final.check(lib.ulb_writer_copy_entry(final.handle, old.handle))
            finally:
                old.free()
                if held_reader is not None:
                    held_reader.free()
            final.check(lib.ulb_writer_finish(final.handle), self._path)
            if self._fileobj is not None:
                file = self._fileobj
                file.seek(self._file_start)
                copy_out(self._out_spool, file, self.filename)
                file.truncate()
        finally:
            final.free()

    def _release(self):
        with self._lock:
            if self._cursor is not None and not self._cursor_busy:
                self._cursor.free()
                self._cursor = None
        for writer in (self._writer, self._holding, self._final):
            if writer is not None:
                writer.free()
        if self._old_copy is not None:
            self._old_copy.free()
        for spooled in (self._spool, self._out_spool):
            if spooled is not None:
                spooled.close()
        self._spool = None
        self._out_spool = None
        for source in (self._source, self._old_source):
            if source is not None:
                source.close()
        self._writer = None
        self._holding = None
        self._final = None
        self._old_copy = None
        _give_up(self._taken)
        self._taken = None

    def _abandon(self):
        """Drops what was written: an unfinished writer leaves nothing behind."""
        self._closed = True
        self._release()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is not None and self.mode != "r":
            self._abandon()
        else:
            self.close()

    def __del__(self):
        try:
            if not self._closed:
                self._abandon()
        except Exception:
            pass

    def __repr__(self):
        state = "closed" if self._closed else f"mode={self.mode!r}"
        return f"<ulb.UlbFile filename={self.filename!r} {state}>"


class UlbExtFile(io.BufferedIOBase):
    """One entry's bytes as a readable, seekable stream, decoded as they are read. A seek goes
    to the block that holds the place and decodes from there; the read that reaches the end
    after every block was decoded raises InvalidEntry when the bytes do not match the
    trailer."""

    def __init__(self, archive, reader, info):
        super().__init__()
        self.name = info.filename
        self._archive = archive
        self._reader = reader
        self._info = info
        self._address = 0   # of the next byte of the chunk in hand
        self._left = 0      # bytes of it not yet handed out
        self._chunk = 0     # the chunk's first byte: (address, place in the entry)
        self._chunk_at = 0
        self._position = 0  # of the next byte to hand out, in the entry
        self._ended = False

    def readable(self):
        return True

    def seekable(self):
        return True

    def tell(self):
        self._checkClosed()
        return self._position

    def seek(self, offset, whence=io.SEEK_SET):
        self._checkClosed()
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._position + offset
        elif whence == io.SEEK_END:
            target = self._info.file_size + offset
        else:
            raise ValueError(f"invalid whence ({whence!r}, should be 0, 1 or 2)")
        target = operator.index(target)
        if target < 0:
            raise ValueError(f"negative seek position {target}")
        if target == self._position:
            return target
        end_of_chunk = self._chunk_at + (self._address - self._chunk) + self._left
        if self._reader is not None and self._chunk_at <= target <= end_of_chunk and \
                (self._left or self._address != self._chunk):
            # inside the chunk in hand: no call at all
            self._address = self._chunk + (target - self._chunk_at)
            self._left = end_of_chunk - target
        else:
            self._seek_data(target)
        self._position = target
        return target

    def _seek_data(self, target):
        try:
            if self._reader is None:
                # handed back at the end: the entry is gone to again
                self._reader = self._archive._borrow(self._info.offset)
                self._reader.seek(self._info.offset)
            self._reader.seek_data(target)
        except BaseException:
            self._let_go()
            raise
        self._left = 0
        self._address = self._chunk = 0
        self._chunk_at = target
        self._ended = False

    def _fill(self):
        """The next chunk; False at the end, after checking the entry."""
        try:
            chunk = self._reader.chunk()
        except BaseException:
            self._let_go()
            raise
        if chunk is not None:
            self._chunk_at = self._position
            self._chunk = self._address = chunk[0]
            self._left = chunk[1]
            return True
        self._ended = True
        self._address = self._chunk = 0
        self._chunk_at = self._position
        entry = self._reader.entry()
        _fill_from_entry(self._info, entry)
        valid = entry.valid
        reason = _invalid_reason(entry) if valid == 0 else None
        self._let_go()
        if valid == 0:
            raise InvalidEntry(self._info, None, reason)
        return False

    def _let_go(self):
        reader, self._reader = self._reader, None
        if reader is not None:
            self._archive._give_back(reader)

    @interruptible
    def readinto(self, buffer):
        self._checkClosed()
        view = memoryview(buffer).cast("B")
        want = len(view)
        if want == 0 or self._ended:
            return 0
        target = ctypes.addressof((ctypes.c_char * want).from_buffer(view))
        got = 0
        while got < want:
            if self._left == 0 and (self._ended or not self._fill()):
                break
            count = min(self._left, want - got)
            _memmove(target + got, self._address, count)
            self._address += count
            self._left -= count
            self._position += count
            got += count
        return got

    def read1(self, size=-1):
        self._checkClosed()
        if self._left == 0 and (self._ended or not self._fill()):
            return b""
        count = self._left if size is None or size < 0 else min(size, self._left)
        data = ctypes.string_at(self._address, count)
        self._address += count
        self._left -= count
        self._position += count
        return data

    @interruptible
    def read(self, size=-1):
        self._checkClosed()
        if size is not None and size >= 0:
            return self._read_at_most(size)
        head = b""
        if self._left:
            head = ctypes.string_at(self._address, self._left)
            self._position += self._left
            self._left = 0
        if self._ended:
            return head
        # The rest in one go, straight into the bytes object that is returned.
        reader = self._reader
        try:
            rest = reader.read_data(max(0, _size_bound(self._info) - self._position))
        except BaseException:
            self._let_go()
            raise
        data = head + rest if head else rest
        self._position += len(rest)
        self._ended = True
        self._address = self._chunk = 0
        self._chunk_at = self._position
        entry = reader.entry()
        _fill_from_entry(self._info, entry)
        valid = entry.valid
        reason = _invalid_reason(entry) if valid == 0 else None
        self._let_go()
        if valid == 0:
            raise InvalidEntry(self._info, data, reason)
        return data

    def _read_at_most(self, size):
        """Up to size bytes, made ready for no more than the entry has left (as its trailer
        and blocks tell) and grown chunk by chunk past that only when a damaged trailer
        understates it: read(1 << 34) of a small entry costs what the entry holds."""
        if size == 0 or (self._ended and not self._left):
            return b""
        expected = self._left + max(0, _size_bound(self._info) - self._position - self._left)
        buffer = bytearray(min(size, max(expected, 1)))
        got = self.readinto(buffer)
        if got < len(buffer) or got == size:
            del buffer[got:]
            return bytes(buffer)
        pieces = [bytes(buffer)]
        while got < size and (piece := self.read1(size - got)):
            pieces.append(piece)
            got += len(piece)
        return b"".join(pieces)

    def close(self):
        if not self.closed:
            self._let_go()
        super().close()


class UlbEntryWriter(io.BufferedIOBase):
    """A new entry's bytes as a writable stream; closing it finishes the entry."""

    def __init__(self, archive, writer, info):
        super().__init__()
        self.name = info.filename
        self._archive = archive
        self._writer = writer
        self._info = info

    def writable(self):
        return True

    @interruptible
    def write(self, data):
        self._checkClosed()
        buffer, size = _buffer_of(data)
        self._writer.check(lib.ulb_writer_write(self._writer.handle, buffer, size))
        self._info.file_size += size
        return size

    def close(self):
        if not self.closed:
            try:
                self._archive._entry_written(self._writer, self._info)
            finally:
                super().close()
