"""A caller's file object as the library reads and writes it: at offsets, through callbacks,
never held whole in memory."""

import ctypes
import errno
import io
import os
import select
import tempfile
import threading

from . import _native as n

_COPY_CHUNK = 1 << 20


def _failed(holder, error):
    """A callback's exception, kept for the call to raise, as the -1 and errno the library
    wants."""
    if holder.error is None:
        holder.error = error
    code = getattr(error, "errno", None)
    ctypes.set_errno(code if isinstance(code, int) and code > 0 else errno.EIO)
    return -1


def _view(address, size):
    return memoryview((ctypes.c_char * size).from_address(address)).cast("B")


class ReadAt:
    """An archive in a seekable file object, from its position on, read at offsets: with
    os.preadv on its descriptor where it has one that reads at offsets (nothing moves, and the
    library's decoding threads read at once), else by seek and read under a lock. The file
    object's position is the reader's while the archive is open."""

    def __init__(self, file):
        self.file = file
        self.error = None
        self.lock = threading.Lock()
        self.fd = _positioned_fileno(file)
        self.start = file.tell()
        self.size = file.seek(0, io.SEEK_END) - self.start
        file.seek(self.start)
        function = self._pread if self.fd is not None else self._seek_read
        self.io = n.Io(None, n.READ_AT_FN(function), n.READ_FN(), max(0, self.size))

    def _pread(self, _user, offset, buffer, size):
        try:
            return os.preadv(self.fd, [_view(buffer, size)], self.start + offset)
        except BaseException as error:  # never let an exception unwind through the library
            return _failed(self, error)

    def _seek_read(self, _user, offset, buffer, size):
        try:
            view = _view(buffer, size)
            with self.lock:
                self.file.seek(self.start + offset)
                return _read_into(self.file, view)
        except BaseException as error:  # never let an exception unwind through the library
            return _failed(self, error)

    def take_error(self):
        error, self.error = self.error, None
        return error


def _positioned_fileno(file):
    """The file object's descriptor when os.pread works on it (a regular file, a block
    device), else None."""
    try:
        fd = file.fileno()
        os.pread(fd, 0, 0)
        return fd
    except (OSError, AttributeError, ValueError):
        return None


def _read_into(file, view):
    """Fills view from the file object's position as far as it goes: the count, less only at
    its end. A raw stream may give fewer bytes than asked; one without readinto is read."""
    got = 0
    readinto = getattr(file, "readinto", None)
    while got < len(view):
        if readinto is not None:
            count = readinto(view[got:])
        else:
            data = file.read(len(view) - got)
            count = None if data is None else len(data)
            if count:
                view[got:got + count] = data
        if count is None:
            raise BlockingIOError(errno.EAGAIN, "the file object would block")
        if count == 0:
            break
        got += count
    return got


def spool(file):
    """A file object that cannot seek (a pipe, a socket, a raw stream), copied from its
    position into a nameless file in $TMPDIR: a reader goes to entries in any order and more
    than once, which a stream cannot give. On disk, not in memory, nothing of it outlives the
    process."""
    copy = tempfile.TemporaryFile()
    try:
        while True:
            chunk = file.read(_COPY_CHUNK)
            if chunk is None:
                raise BlockingIOError(errno.EAGAIN, "the file object would block")
            if not isinstance(chunk, (bytes, bytearray)):
                raise TypeError("the file object must be opened in binary mode")
            if not chunk:
                break
            copy.write(chunk)
        copy.flush()
        copy.seek(0)
    except BaseException:
        copy.close()
        raise
    return copy


class WriteAt:
    """An archive written into a seekable file object from its position on, at the offsets the
    library gives: what is written goes out as it is coded. Dropped (cut back to where it began,
    where the file object can truncate) when the writer fails or is freed unfinished."""

    def __init__(self, file, name):
        self.file = file
        self.name = name
        self.error = None
        self.start = file.tell()
        self.end = self.start
        self.touched = False
        self.io = n.IoOut(None, n.WRITE_AT_FN(self._write_at), n.FINISH_FN(self._finish))

    def _write_at(self, _user, offset, data, size):
        try:
            at = self.start + offset
            if self.file.tell() != at:
                self.file.seek(at)
            self.touched = True
            write_all(self.file, _view(data, size), self.name)
            self.end = max(self.end, at + size)
            return 0
        except BaseException as error:  # never let an exception unwind through the library
            return _failed(self, error)

    def _finish(self, _user, ok):
        try:
            if ok:
                self.file.seek(self.end)   # left at the archive's end, as a descriptor is
            elif self.touched:
                self.file.seek(self.start)
                truncate = getattr(self.file, "truncate", None)
                if truncate is not None:
                    truncate()
            flush = getattr(self.file, "flush", None)
            if flush is not None:
                flush()
            return 0
        except BaseException as error:  # never let an exception unwind through the library
            return _failed(self, error)

    def take_error(self):
        error, self.error = self.error, None
        return error


def copy_out(source, file, name):
    """A finished archive in a file of ours (source) to a caller's file object, in chunks."""
    source.seek(0)
    while chunk := source.read(_COPY_CHUNK):
        write_all(file, memoryview(chunk), name)


# A raw stream that keeps answering "would block" though poll says it can take bytes is
# given up on after this many tries in a row, rather than spun on for ever.
_FUTILE_WAITS = 100


def write_all(file, data, name):
    """All of data to a caller's file object, in as many calls as it takes: a raw stream may
    take part of what it is given (its count says how much), a non-blocking one nothing (None,
    or BlockingIOError) until its descriptor can take more, which is waited for. A write that
    takes nothing otherwise, or claims more than it was given, is an error: the archive would
    be cut short without a word."""
    total = len(data)
    at = 0
    futile = 0
    while at < total:
        want = total - at
        try:
            count = file.write(data[at:])
        except BlockingIOError as error:
            # what a buffered stream says when its non-blocking raw stream is full
            count = getattr(error, "characters_written", 0) or None
        else:
            if count is None and not isinstance(file, io.RawIOBase):
                # The file protocol before io: write takes everything or raises, and says
                # nothing (zipfile and tarfile rely on that too).
                return
        if count is None:
            futile += 1
            _wait_writable(file, name, at, total, futile)
            continue
        if type(count) is not int or not 0 < count <= want:
            raise OSError(f"{shown_file(name)}: write() of {want} bytes returned {count!r}: "
                          f"the archive is cut short ({at} of {total} bytes written)")
        at += count
        futile = 0


def _wait_writable(file, name, at, total, futile):
    where = f"{at} of {total} bytes of the archive written"
    try:
        fd = file.fileno()
    except (OSError, AttributeError, ValueError):
        raise BlockingIOError(errno.EAGAIN, f"{shown_file(name)}: the file object would block "
                              f"and has no descriptor to wait on: {where}", at) from None
    if futile > _FUTILE_WAITS:
        raise BlockingIOError(errno.EAGAIN, f"{shown_file(name)}: the file object takes "
                              f"nothing although its descriptor is ready: {where}", at)
    poller = select.poll()
    poller.register(fd, select.POLLOUT)
    # An error or a hang-up shows too: the next write then says what it is.
    for _, events in poller.poll():
        if events & select.POLLNVAL:
            raise OSError(errno.EBADF, f"{shown_file(name)}: the file object's descriptor "
                          f"{fd} is not open: {where}")


def shown_file(name):
    return f"'{name}'" if name is not None else "the file object"
