"""The library's reader and writer handles through ctypes: what a reader opens (a path, a
descriptor, bytes in memory, a file object), one walk over the entries, one writer, and the
lock on an archive this process is replacing. No zipfile-like face here: that is _archive.py."""

import ctypes
import errno
import fcntl
import io
import os
import stat
import threading
from ctypes import byref, c_size_t, c_ssize_t, c_void_p, py_object

from . import _native as n
from ._cancel import Cancel
from ._fileio import ReadAt, WriteAt, spool
from ._errors import BadArchive, reader_exception, writer_exception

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
        self.seeks = True   # until the library says the source is a stream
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
        """Whether seek(offset) can get there: any entry of an archive the library reads at
        its offsets; from a stream (a FIFO given by its path) only entries ahead, walking on."""
        return self.failure is None and (self.seeks or self.current < offset)

    def seek(self, offset):
        """Goes to the entry at offset, as listed: straight there, or on with the next
        entry where that is the one (the decoding threads then keep their read-ahead). A
        salvage seek finds and proves the entry as the walk would, decoding only it."""
        if self.seeks and not self._is_next(offset):
            status = lib.ulb_reader_seek_entry(self.handle, offset, self._entry_ref)
            self._interrupted()
            if status == n.OK:
                self.current = offset
                return
            if status == n.E_FORMAT:
                self._changed(offset)
            if status != n.E_ARGUMENT:
                raise self.fail(status)
            # a stream, which the library reads only forward: walk on, as ever after
            self.seeks = False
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


# ---- the archives this process replaces ----------------------------------------------------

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
