"""Exceptions, and the translation of a handle's fault into one."""

import errno
import io
import os

from . import _native as n


class BadArchive(Exception):
    """Not a ULB archive, or a damaged one: a structure breaks the rules, the archive ends
    inside one, its length field is wrong or a block does not decode. `offset` is where in the
    archive it was found (None when no place applies)."""

    def __init__(self, message, offset=None, status=None):
        super().__init__(message)
        self.offset = offset
        self.status = status


class InvalidEntry(Exception):
    """An entry whose decoded size or checksum differs from its trailer's. `info` is the entry,
    `data` the bytes it decoded to (None when a stream or an extraction handed them out
    already), `reason` what differs as ulba words it ("size", "checksum" or "size, checksum")
    or, for what salvage kept of an entry whose structure breaks after whole blocks,
    "partial"."""

    def __init__(self, info, data, reason):
        shown = info.shown_name if info.shown_name is not None else info.filename
        super().__init__(f"{shown}: PARTIAL" if reason == "partial" else
                         f"{shown}: INVALID ({reason})")
        self.info = info
        self.data = data
        self.reason = reason


class UlbWarning(UserWarning):
    """Something was left alone, as ulba would warn: a file kept, a name skipped, an entry
    written although invalid."""


_ARCHIVE_STATUSES = (n.E_TRUNCATED, n.E_FORMAT, n.E_LENGTH, n.E_CODING)


def _system_error(code, message, subject):
    if code:
        return OSError(code, os.strerror(code), subject)
    return OSError(message if subject is None else f"{subject}: {message}")


def fault_exception(status, fault, message, subject=None, archive=None):
    """The exception for a failed call, from the handle's fault and its words.

    subject names the file the call was about when the fault does not (the archive for a
    reader, the source file for add_file)."""
    if fault is not None and fault.subject:
        subject = n.text(fault.subject)
    if not message:
        message = n.status_string(status)
    if status == n.E_MEMORY:
        return MemoryError(message)
    if status in _ARCHIVE_STATUSES:
        shown = archive if archive is not None else subject
        # 0 is "none" to the library, but also where a header that is cut short fails: for
        # the archive's own faults it is a place.
        offset = fault.offset if fault is not None else None
        return BadArchive(message if shown is None else f"'{shown}': {message}", offset, status)
    code = fault.system_error if fault is not None else 0
    if status in (n.E_OPEN, n.E_READ, n.E_WRITE, n.E_THREAD):
        return _system_error(code, message, subject)
    if status == n.E_EXISTS:
        return FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), subject)
    if status == n.E_IS_DIRECTORY:
        return IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), subject)
    if status == n.E_NOT_FILE:
        return OSError(f"{subject}: {message}" if subject else message)
    if status in (n.E_LOCKED, n.E_CHANGED):
        return OSError(code or errno.EBUSY, message, subject)
    if status == n.E_LINKED:
        return OSError(code or errno.EMLINK, message, subject)
    if status == n.E_CANCELED:
        # a handle stopped by Ctrl-C (raised as KeyboardInterrupt then), called again
        return OSError(errno.ECANCELED, message)
    if status == n.E_APPENDS:
        return io.UnsupportedOperation(message)
    if status in n.NAME_ERRORS or status in (n.E_TOO_LARGE, n.E_ARGUMENT):
        return ValueError(message)
    return RuntimeError(f"libulb: {message} (status {status})")


def reader_exception(handle, status, archive):
    fault = n.lib.ulb_reader_fault(handle)
    fault = fault.contents if fault else None
    message = n.text(n.lib.ulb_reader_error(handle))
    return fault_exception(status, fault, message, archive, archive)


def writer_exception(handle, status, subject=None):
    fault = n.lib.ulb_writer_fault(handle)
    fault = fault.contents if fault else None
    message = n.text(n.lib.ulb_writer_error(handle))
    return fault_exception(status, fault, message, subject)
