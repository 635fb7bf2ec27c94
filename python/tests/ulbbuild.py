"""Test-side writer of the container bytes: archives described as entries of blocks and a
trailer, every field settable to a value the format forbids, so that a damaged archive is as
easy to make as a good one. Only stored blocks are made here; coded blocks come from ulba."""

import struct
from dataclasses import dataclass, field
from typing import List, Optional


def dos_date_time(year, month, day, hour, minute, second):
    time_word = (second // 2) | (minute << 5) | (hour << 11)
    date_word = day | (month << 5) | ((year - 1980) << 9)
    return (date_word << 16) | time_word


def block_checksum(data):
    c = 0
    for b in data:
        c = (((c << 1) | (c >> 31)) + b) & 0xFFFFFFFF
    return c


@dataclass
class Block:
    payload: bytes
    method: int = 0
    stored_length: Optional[int] = None  # default: len(payload)
    decoded: Optional[bytes] = None       # what it decodes to; default: the payload


@dataclass
class Trailer:
    entry_size: int
    date_time: int
    checksum: int


@dataclass
class Entry:
    name: bytes
    blocks: List[Block] = field(default_factory=list)
    date_time: int = dos_date_time(1994, 3, 5, 14, 7, 30)
    name_length: Optional[int] = None     # default: len(name)
    terminated: bool = True               # the 0 stored_length after the blocks
    trailer: Optional[Trailer] = None     # default: the right one for the blocks
    trailer_bytes: int = 12               # fewer cut the trailer short

    def data(self):
        return b"".join(b.payload if b.decoded is None else b.decoded for b in self.blocks)

    def right_trailer(self):
        size = 0
        checksum = 0
        for b in self.blocks:
            decoded = b.payload if b.decoded is None else b.decoded
            size += len(decoded)
            checksum = (checksum + block_checksum(decoded)) & 0xFFFFFFFF
        return Trailer(size, self.date_time, checksum)

    def encode(self):
        name = self.name.encode("cp437") if isinstance(self.name, str) else self.name
        out = bytearray()
        out.append(len(name) if self.name_length is None else self.name_length)
        out += name
        for b in self.blocks:
            length = len(b.payload) if b.stored_length is None else b.stored_length
            out += struct.pack("<HB", length, b.method)
            out += b.payload
        if self.terminated:
            out += b"\0\0"
        t = self.trailer or self.right_trailer()
        out += struct.pack("<III", t.entry_size, t.date_time, t.checksum)[:self.trailer_bytes]
        return bytes(out)


def stored_entry(name, data, date_time=None, block_size=20000):
    blocks = [Block(data[i:i + block_size]) for i in range(0, len(data), block_size)]
    entry = Entry(name, blocks)
    if date_time is not None:
        entry.date_time = date_time
    return entry


def build(entries, archive_length=None, appended=b""):
    body = b"".join(e.encode() for e in entries)
    length = 4 + len(body) if archive_length is None else archive_length
    return struct.pack("<I", length) + body + appended


def entry_offsets(entries):
    """Where each entry starts in build()'s output, and where the last one ends."""
    offsets = [4]
    for e in entries:
        offsets.append(offsets[-1] + len(e.encode()))
    return offsets


def pattern_bytes(length, seed):
    """Deterministic bytes that no coder shrinks much."""
    out = bytearray(length)
    x = (seed * 2654435761 + 1) & 0xFFFFFFFF
    for i in range(length):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = x >> 24
    return bytes(out)


_WORDS = (b"archive ", b"block ", b"disk ", b"entry ", b"floppy ", b"header ", b"index ",
          b"length ", b"method ", b"name ", b"trailer ", b"volume ")


def word_text(length, seed):
    """Text of a dozen words that both coders shrink well."""
    out = bytearray()
    x = seed & 0xFFFFFFFF
    while len(out) < length:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out += _WORDS[(x >> 16) % len(_WORDS)]
    return bytes(out[:length])
