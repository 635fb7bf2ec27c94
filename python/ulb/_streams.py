"""The streams of one entry: UlbExtFile reads and seeks, UlbEntryWriter writes."""

import ctypes
import io
import operator

from ._cancel import interruptible
from ._errors import InvalidEntry
from ._handles import _buffer_of, lib
from ._info import _fill_from_entry, _invalid_reason, _size_bound

_memmove = ctypes.memmove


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
