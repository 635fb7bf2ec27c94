"""UlbFile, the zipfile-like face of an archive, on the library's reader and writer."""

import io
import os
import stat
import tempfile
import threading
import time
import warnings
from collections import namedtuple
from ctypes import byref

from . import _native as n
from ._cancel import interruptible
from ._fileio import copy_out
from ._errors import BadArchive, InvalidEntry, UlbWarning, reader_exception
from ._handles import (_Reader, _Source, _Writer, _buffer_of, _give_up, _library_name,
                       _name_key, _stored_name, _take, _text_key, _writable_at)
from ._info import (UlbInfo, _fill_from_entry, _fill_from_written, _info_from_entry,
                    _invalid_reason, _size_bound)
from ._streams import UlbEntryWriter, UlbExtFile

lib = n.lib

Damage = namedtuple("Damage", "offset length reason")
Damage.__doc__ = ("Bytes of a salvaged archive that belong to no entry: offset to offset + "
                  "length - 1.")

_METHOD_NUMBERS = {"auto": n.METHOD_AUTO, "stored": n.METHOD_STORED, "pairs": n.METHOD_PAIRS,
                   "lzw": n.METHOD_LZW}


# ---- the archive ----------------------------------------------------------------------------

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

    # A name that stands more than once gives its last entry, as zipfile does and as
    # extracting the whole archive leaves it (each later entry replaces the file before it).
    def _reindex(self):
        exact = {}
        for info in self._infos:
            if info is not None:
                exact[info.filename] = info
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
                    keyed[_name_key(raw)] = info
            self._keyed = keyed
        return self._keyed

    def _listed_index(self):
        # By the names as listed, which text is compared with: stored bytes with a NUL in
        # them list as what comes before it, as DOS reads the name.
        if self._listed_keyed is None:
            keyed = {}
            for info in self._infos:
                if info is not None and (key := _text_key(info.filename)) is not None:
                    keyed[key] = info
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

    def testarchive(self):
        """Decodes every entry and checks it: the name of the first that fails, else None.
        A block that does not decode fails its entry too."""
        self._check_readable()
        faults = self._test(first_only=True)
        return faults[0][0] if faults else None

    @interruptible
    def _test(self, first_only):
        """(name, shown name, why) of the entries that fail, in archive order: why is
        _invalid_reason's word, or the BadArchive of a block that does not decode, which ends
        the walk."""
        faults = []
        reader = _Reader(self._source, self.threads, self.salvage)
        try:
            while not (first_only and faults):
                entry = reader.next()
                if entry is None:
                    break
                if entry.kind != n.KIND_ENTRY:
                    continue
                name, shown = entry.name, entry.shown_name
                try:
                    reader.drain()
                except BadArchive as error:
                    faults.append((name, shown, error))
                    break
                checked = reader.entry()
                if checked.valid == 0:
                    faults.append((name, shown, _invalid_reason(checked)))
            return faults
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
        if getattr(self, "_closed", True):
            return
        try:
            if self.mode != "r":
                # As an unclosed file says so: nothing of this archive will be written.
                warnings.warn(f"unclosed archive {self.filename!r} (mode {self.mode!r}) is "
                              "dropped: close() writes it", ResourceWarning, source=self)
        finally:
            try:
                self._abandon()
            except Exception:
                pass

    def __repr__(self):
        state = "closed" if self._closed else f"mode={self.mode!r}"
        return f"<ulb.UlbFile filename={self.filename!r} {state}>"
