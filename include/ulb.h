/*
 * libulb: reading and writing ULB archives.
 *
 * A ULB archive is a 4-byte length followed by entries; each entry is a name of up to 14
 * bytes (code page 437, as MS-DOS wrote it), blocks of up to 20000 bytes each stored as they
 * are, pair-coded or LZW-coded, and a trailer with the entry's size, its DOS date and time and
 * a checksum.
 *
 * Everything here is reached through opaque handles that the library makes and frees; a
 * handle belongs to one thread at a time, and two handles never share state, so threads may
 * each use their own. The library prints nothing, exits nothing, installs no signal handler
 * and keeps no state outside its handles. Every call that can fail returns a status: ULB_OK
 * (0), ULB_END (1) where a sequence ends, or a negative ULB_E_ value; ulb_status_string names
 * it, and the handle's ulb_reader_error or ulb_writer_error says what failed, where.
 *
 * Reading, as a loop:
 *
 *     ulb_reader *reader = ulb_reader_new();
 *     ulb_reader_set_threads(reader, 0);            // optional: decode on every processor
 *     int status = ulb_reader_open_path(reader, "old.ulb");
 *     const ulb_entry *entry;
 *     while (status == ULB_OK && (status = ulb_reader_next(reader, &entry)) == ULB_OK) {
 *         const void *data;
 *         size_t size;
 *         while ((status = ulb_reader_read(reader, &data, &size)) == ULB_OK)
 *             consume(data, size);
 *         if (status == ULB_END) status = ULB_OK;   // entry->valid now tells its verdict
 *     }
 *     if (status != ULB_END) fprintf(stderr, "%s\n", ulb_reader_error(reader));
 *     ulb_reader_free(reader);
 *
 * Writing:
 *
 *     ulb_writer *writer = ulb_writer_new();
 *     ulb_writer_open_path(writer, "new.ulb", 0);
 *     ulb_writer_begin_entry(writer, "README.TXT", mtime);
 *     ulb_writer_write(writer, text, length);       // any amount, any number of times
 *     ulb_writer_end_entry(writer);
 *     ulb_writer_add_file(writer, "docs/NOTES.TXT", NULL);   // a file in one call
 *     int status = ulb_writer_finish(writer);       // only now does "new.ulb" exist
 *     ulb_writer_free(writer);
 *
 * C99 and C++; link with -lulb (pkg-config --libs ulb).
 */
#ifndef ULB_H
#define ULB_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define ULB_API __attribute__((visibility("default")))
#else
#define ULB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- version --------------------------------------------------------------------------- */

#define ULB_VERSION_MAJOR 2
#define ULB_VERSION_MINOR 0
#define ULB_VERSION_PATCH 0
#define ULB_VERSION_NUMBER \
    (ULB_VERSION_MAJOR * 10000 + ULB_VERSION_MINOR * 100 + ULB_VERSION_PATCH)

/* The version of the library that is running, as ULB_VERSION_NUMBER counts it. */
ULB_API unsigned ulb_version_number(void);
/* "2.0.0". */
ULB_API const char *ulb_version_string(void);

/* ---- statuses -------------------------------------------------------------------------- */

#define ULB_OK 0
#define ULB_END 1 /* no more entries, or no more data in this entry */

#define ULB_E_MEMORY (-1)       /* out of memory */
#define ULB_E_ARGUMENT (-2)     /* an argument out of range, or a call out of order */
#define ULB_E_OPEN (-3)         /* a file cannot be opened (ulb_reader_error says why) */
#define ULB_E_READ (-4)         /* a read failed; the system's reason is in the fault */
#define ULB_E_TRUNCATED (-5)    /* the archive ends inside its header or an entry */
#define ULB_E_FORMAT (-6)       /* not a ULB archive, or a damaged one: a field breaks the rules */
#define ULB_E_LENGTH (-7)       /* the length field differs from the file's size */
#define ULB_E_WRITE (-8)        /* a write failed; the system's reason is in the fault */
#define ULB_E_EXISTS (-9)       /* something stands at the name and was kept */
#define ULB_E_NOT_FILE (-10)    /* not a regular file where one is needed */
#define ULB_E_NAME_EMPTY (-11)  /* an entry name that is empty */
#define ULB_E_NAME_LENGTH (-12) /* an entry name over 14 bytes as stored */
#define ULB_E_NAME_SEPARATOR (-13) /* '\', '/' or ':' in an entry name */
#define ULB_E_NAME_CHARSET (-14)   /* a character code page 437 does not hold */
#define ULB_E_NAME_CONTROL (-15)   /* a control character (C0 or DEL) in an entry name */
#define ULB_E_NAME_REPEATED (-16)  /* an entry name the archive already holds */
#define ULB_E_TOO_LARGE (-17)   /* an entry over 4 GiB - 1 bytes, or an archive over 4 GiB */
#define ULB_E_CODING (-18)      /* a coded block did not decode back to its bytes */
#define ULB_E_NOT_SELECTED (-19) /* the entry's data was not read: the filter turned it down */
#define ULB_E_LOCKED (-20)      /* another writer is updating the archive */
#define ULB_E_CHANGED (-21)     /* the archive changed while it was being updated */
#define ULB_E_IS_DIRECTORY (-22) /* a directory where a file is needed */
#define ULB_E_THREAD (-23)      /* a thread could not be started */
#define ULB_E_LINKED (-24)      /* the archive has other hard links (ULB_WRITE_BREAK_LINKS replaces it) */
#define ULB_E_APPENDS (-25)     /* a descriptor opened with O_APPEND, where the writer must seek */
#define ULB_E_CANCELED (-26)    /* the progress function asked to stop */

/* The processors this process may run on (at least 1): what a thread count of 0 means. */
ULB_API unsigned ulb_processors(void);

/* Told how far a long call has got, from inside it, on the thread that made the call: at least
   ten times a second and at least every 64 MiB while it works. done and
   total are bytes (total 0 when not known); what they count is said where the function is set.
   A nonzero return stops the call with ULB_E_CANCELED. */
typedef int (*ulb_progress_fn)(void *user, uint64_t done, uint64_t total);

/* The words for a status ("out of memory", "not a ULB archive, or a damaged one", ...);
   never NULL. */
ULB_API const char *ulb_status_string(int status);

/* What stopped a handle, in parts, for a front end that says it in its own words. */
typedef struct ulb_fault {
    int status;          /* the ULB_E_ value, or ULB_OK when nothing failed */
    uint64_t offset;     /* in the archive, where a read or a field failed: meant only for
                            ULB_E_READ, ULB_E_TRUNCATED and ULB_E_FORMAT of a reader */
    int system_error;    /* errno of the failing system call, or 0 */
    const char *what;    /* "block length 30000 is over 20000", "" when there is nothing more */
    const char *subject; /* the file it is about (a writer's source), or NULL */
} ulb_fault;

/* ---- limits and methods ---------------------------------------------------------------- */

#define ULB_MAX_NAME_LENGTH 14
#define ULB_MAX_BLOCK_LENGTH 20000

#define ULB_METHOD_AUTO (-1) /* the writer's default: the smallest of the three, block by block */
#define ULB_METHOD_STORED 0
#define ULB_METHOD_PAIRS 1
#define ULB_METHOD_LZW 2

#define ULB_MIN_LEVEL 1 /* fixed 20000-byte cuts */
#define ULB_DEFAULT_LEVEL 6
#define ULB_MAX_LEVEL 9

/* ---- entries ---------------------------------------------------------------------------- */

/* The fields of a DOS date and time as they are stored, unchecked: a damaged archive may hold
   month 0 or hour 31. */
typedef struct ulb_date_time {
    int year;   /* 1980 to 2107 */
    int month;  /* 1-12 when valid */
    int day;    /* 1-31 when valid */
    int hour;   /* 0-23 when valid */
    int minute; /* 0-59 when valid */
    int second; /* 0-58 when valid, always even */
} ulb_date_time;

#define ULB_DAMAGE_NO_ENTRY 1    /* no entry begins anywhere in the range */
#define ULB_DAMAGE_CUT_SHORT 2   /* an entry begins there that runs past the end of the file */
#define ULB_DAMAGE_GLUED 3       /* 4 bytes that read as the header of another archive glued on */

#define ULB_KIND_ENTRY 0  /* an entry of the archive */
#define ULB_KIND_DAMAGE 1 /* with salvage: bytes that belong to no entry (offset, length, damage) */

/* An entry as the reader hands it out. The library owns it; it stays valid and unchanged
   until the next ulb_reader_next on the same reader (or its free). The fields marked "after
   the data" are filled once the data was read to ULB_END or skipped; with salvage they are
   filled at once, since salvage reads every entry whole to prove it. The struct may grow at its
   end in later versions; callers never allocate it. */
typedef struct ulb_entry {
    int kind;                /* ULB_KIND_ENTRY or ULB_KIND_DAMAGE */
    uint64_t offset;         /* of its first byte in the archive */
    uint8_t raw_name[ULB_MAX_NAME_LENGTH + 1]; /* the stored bytes, a NUL after them */
    unsigned raw_name_length;                  /* 0 to 14 */
    const char *name;        /* the stored name up to its first NUL, code page 437 as UTF-8 */
    const char *shown_name;  /* name with controls shown escaped ("\x1b"), safe on a terminal */
    int selected;            /* 0 when the reader's filter turned it down */

    /* after the data */
    uint64_t length;         /* bytes it takes in the archive, header to trailer */
    uint32_t size;           /* the trailer's entry size */
    uint64_t stored;         /* the blocks' stored bytes */
    uint32_t blocks;
    unsigned methods;        /* 1u << method for each method its blocks use */
    uint32_t dos_date_time;  /* as stored: the DOS time word low, the date word high */
    ulb_date_time date_time; /* its fields */
    int64_t mtime;           /* the stored local time as DOS meant it (fields clamped), in
                                seconds since 1970 as time_t counts them */
    uint32_t checksum;       /* the trailer's checksum */
    /* 1 when the decoded size and checksum match the trailer, 0 when they do not, -1 when the
       data was not decoded (skipped) */
    int valid;
    uint64_t decoded_size;   /* when decoded */
    uint32_t decoded_checksum;

    /* ULB_KIND_DAMAGE: the range is offset to offset + length - 1, and why it is damage
       ("no entry found", ...); NULL for an entry */
    const char *damage;
    int damage_kind; /* ULB_DAMAGE_ values */

    /* With salvage: 1 for an entry whose structure breaks after blocks that are whole. Its data
       is the decoded bytes of those blocks (decoded_size of them), valid is 0, and length
       covers the blocks kept; the trailer's fields are 0, since none was found. */
    int partial;
} ulb_entry;

/* ---- reading ---------------------------------------------------------------------------- */

typedef struct ulb_reader ulb_reader;

/* NULL when out of memory. */
ULB_API ulb_reader *ulb_reader_new(void);
/* Closes what the reader opened and joins its threads; NULL is allowed. */
ULB_API void ulb_reader_free(ulb_reader *reader);

/* Decoding threads: 0 one per processor, 1 (the default) none beside the caller's. The
   entries, data, errors and damage come back exactly as with one thread. Set before opening. */
ULB_API int ulb_reader_set_threads(ulb_reader *reader, unsigned threads);
/* The threads the reader reads with, once open. Decoding threads start with the first coded
   block; until then the count is the one they will have, and should the system then allow
   fewer, the count drops to those that started. */
ULB_API unsigned ulb_reader_threads(const ulb_reader *reader);

/* Salvage: the archive is read to the real end of its file (its length field only a hint),
   and wherever the bytes do not form an entry that decodes to its trailer's size and
   checksum, searched forward for the next one that does. The skipped bytes come back from
   ulb_reader_next as entries of kind ULB_KIND_DAMAGE, in file order among the others; an
   entry whose structure is whole but whose bytes fail comes back with valid 0, one whose
   structure breaks after blocks that decode with partial 1. A regular file, a block device or
   memory is read in place; a pipe or other stream is copied, as the walk reads it, to a
   nameless scratch file in $TMPDIR (or /tmp), since the search reads bytes more than once. The
   file keeps only what can still be read again (no entry or archive is longer than 4 GiB: at
   most about that much, a few megabytes while the search goes through bytes that hold no
   entry) where its file system can give blocks back, else a ring of 4 GiB + 128 MiB, each byte
   written over the one that far back once nothing needs it. The open, or the walk later, fails with
   ULB_E_WRITE when the copy cannot be made or written, or before it would leave its file system
   under 5% free. Set before opening. */
ULB_API int ulb_reader_set_salvage(ulb_reader *reader, int on);

/* Which entries the caller wants the data of. filter is called on the caller's thread from
   inside ulb_reader_next, ulb_reader_read and ulb_reader_skip, once per entry in archive
   order, possibly before that entry is handed out (decoding threads read ahead); it sees the
   offset and names, and returns nonzero to select. An entry turned down still comes back from
   ulb_reader_next, with selected 0; its blocks are skipped, and reading its data gives
   ULB_E_NOT_SELECTED. NULL (the default) selects every entry. Set before opening. */
typedef int (*ulb_filter_fn)(void *context, const ulb_entry *entry);
ULB_API int ulb_reader_set_filter(ulb_reader *reader, ulb_filter_fn filter, void *context);

/* Progress of every call that reads (ulb_reader_next, ulb_reader_read, ulb_reader_extract,
   ulb_reader_seek_data, ulb_reader_scan...): done is the offset in the archive that the reading
   has reached, total the archive's size (0 for a stream). After ULB_E_CANCELED the reader is
   stopped, as after an error; files that ulb_reader_extract or ulb_reader_set_extract had not
   yet named are dropped, and none of them stands under its name. */
ULB_API int ulb_reader_set_progress_fn(ulb_reader *reader, ulb_progress_fn fn, void *user);

/* An archive read through the caller's functions: bytes at any offset of something the caller
   reaches (a file object, a range of a disk image, a network resource), or a stream. */
typedef struct ulb_io {
    void *user;
    /* Up to size bytes at offset into buffer: the count read (0 only past the end), or -1 with
       the reason in errno. Called from several threads at once (a reader's decoding threads, or
       several readers sharing the struct), so it must keep no position of its own. NULL for a
       stream. */
    int64_t (*read_at)(void *user, uint64_t offset, void *buffer, size_t size);
    /* For a stream (read_at NULL): the next bytes, as read(2) gives them. Called on one thread
       at a time. */
    int64_t (*read)(void *user, void *buffer, size_t size);
    int64_t size; /* bytes, or -1 when not known */
    void *reserved[4]; /* room for later versions: NULL (initialize the struct with {0}) */
} ulb_io;

/* Opens the archive that io reads (offsets count from its first byte). The struct is copied;
   user must stay valid until the reader is freed. With read_at and a size, the length field is
   measured against the size and everything works as on a file: seeks, threads, salvage. With
   read_at and size -1, or with read, the archive is read as a stream: no length check, and seeks
   only with read_at; salvage of a source of unknown size is not offered yet (ULB_E_ARGUMENT).
   ULB_E_ARGUMENT when neither function is given. */
ULB_API int ulb_reader_open_io(ulb_reader *reader, const ulb_io *io);

/* Opens an archive and reads its 4-byte header. ULB_E_OPEN when it cannot be opened or is a
   directory; ULB_E_TRUNCATED when it is shorter than its header; ULB_E_LENGTH (without
   salvage) when the length field differs from a regular file's size. A FIFO or device is read
   as a stream. */
ULB_API int ulb_reader_open_path(ulb_reader *reader, const char *path);
/* The same on a descriptor that stays the caller's; the archive starts at its position, and
   the length field is measured against the bytes from there to the file's end. A file or
   device is read at its offsets (pread), so the descriptor's position is never moved and it
   may be shared; a pipe works too (payloads of unwanted entries are then read and dropped). */
ULB_API int ulb_reader_open_fd(ulb_reader *reader, int fd);
/* The same on bytes in memory, which must stay unchanged until the reader is freed; nothing is
   copied but the blocks being decoded. */
ULB_API int ulb_reader_open_memory(ulb_reader *reader, const void *data, size_t size);

/* The archive's length field, and the size of its file or memory (0 for a stream; with salvage,
   a stream's length once its end is seen, which the open reads up to 64 MiB past the length
   field to find, and ULB_SIZE_UNKNOWN before). */
#define ULB_SIZE_UNKNOWN UINT64_MAX
ULB_API uint32_t ulb_reader_archive_length(const ulb_reader *reader);
ULB_API uint64_t ulb_reader_file_size(const ulb_reader *reader);
/* How far the caller has got: the offset just past what was handed out. */
ULB_API uint64_t ulb_reader_position(const ulb_reader *reader);

/* The next entry (ULB_OK), or ULB_END at the archive's end, or an error; the entry before it,
   if its data was not read to its end, is skipped first. After an error the reader is stopped
   and every later call returns the same error. */
ULB_API int ulb_reader_next(ulb_reader *reader, const ulb_entry **entry);

/* The entry's next decoded chunk (ULB_OK): one block's decoded bytes, 1 to ULB_MAX_BLOCK_LENGTH
   of them (a block that decodes to none gives no chunk, so a size of 0 never comes). Then
   ULB_END once the entry is complete: its trailer is read and entry->valid says whether the
   bytes match it; for a partial entry (salvage), right after the bytes of its last block that
   decodes, valid 0. *data stays valid until the next call on the reader. ULB_E_FORMAT when a
   block does not decode, or decodes to more than ULB_MAX_BLOCK_LENGTH bytes, which no writer
   makes (with salvage such a block is left out and its entry is not valid). */
ULB_API int ulb_reader_read(ulb_reader *reader, const void **data, size_t *size);

/* The rest of the entry without decoding it (ULB_OK): what listing needs. */
ULB_API int ulb_reader_skip(ulb_reader *reader);

/* ---- reading at any place ---------------------------------------------------------------- */

/* Random access, for a reader whose archive is a file, a device or memory (ULB_E_ARGUMENT on a
   stream or with ulb_reader_set_extract), with salvage or without.

   ulb_reader_seek_entry goes to the entry that starts at offset (as a listing gives it) without
   reading what lies before it, and hands it out as ulb_reader_next would (the filter is asked
   again). Its structure is walked first, headers only: ULB_E_FORMAT when no whole entry (name,
   blocks, terminator, trailer, within the archive's length) starts there, ULB_E_READ when a
   read fails; either way the reader goes on as it was, and ulb_reader_error says why. After it,
   ulb_reader_next goes on with the entry after this one.

   ulb_reader_seek_data works inside the current entry (handed out, selected, whether or not its
   data was read): the next ulb_reader_read hands out its bytes from position on, decoding from
   the block that holds them; a position at or past the entry's end gives ULB_END. The entry's
   blocks are learnt once from their headers; a coded block's place among the entry's bytes is
   known only once it was decoded, so the first seek far into a coded entry decodes the blocks
   before the place once, and later seeks decode only the block they land in. A block that does
   not decode stops the reader, as reading would.

   The verdict: entry->valid is 1 or 0 at ULB_END once every block of the entry was decoded, in
   whatever order the seeks and reads took them, and -1 when some block never was.

   With decoding threads, a seek sends them away: the entry is read on the caller's thread, and
   they start again at a later entry.

   With salvage, ulb_reader_seek_entry reads the entry at offset as the walk reads one where an
   entry ends (an offset a salvage pass gave, or any other where an entry's structure starts):
   decoded whole, so that its verdict is known at once, and handed out as ulb_reader_next would
   hand it out there: valid 1, valid 0 for one whose bytes fail (its length ended early where an
   entry that verifies begins in its trailer), or partial 1. ULB_E_FORMAT where the walk would
   see damage: no entry's structure starts there, no block of a broken one decodes, an entry
   without blocks fails, or an entry that verifies begins among a broken one's blocks (the
   blocks are searched for one, as the walk searches). ulb_reader_next then goes on as the walk
   goes on after that entry. ulb_reader_seek_data hands out the bytes of the blocks that decode,
   those that reading hands out, from position on; the first seek into an entry that
   ulb_reader_next handed out decodes it once more to learn where its bytes lie. The seek is
   told to the progress function as the entry is decoded; after ULB_E_CANCELED the reader is
   stopped. */
ULB_API int ulb_reader_seek_entry(ulb_reader *reader, uint64_t offset, const ulb_entry **entry);
ULB_API int ulb_reader_seek_data(ulb_reader *reader, uint64_t position);

/* What failed and where, in words ("damaged at offset 1234: block method 9 is not 0, 1 or
   2"); "" when nothing did. For a NULL reader both calls speak of ULB_E_ARGUMENT ("no reader"),
   and so do the writer's for a NULL writer. */
ULB_API const char *ulb_reader_error(const ulb_reader *reader);
ULB_API const ulb_fault *ulb_reader_fault(const ulb_reader *reader);

/* ---- extracting into a directory --------------------------------------------------------- */

/* Flags of ulb_reader_extract, ulb_reader_set_extract and ulb_reader_save_range, in bits no
   other call's flags use. */
#define ULB_EXTRACT_REPLACE 0x1u   /* replace a regular file or link standing at the name */
#define ULB_EXTRACT_RAW_NAMES 0x2u /* the file is named by the stored bytes, not their UTF-8 */

#define ULB_EXTRACTED 0        /* the file was written and named */
#define ULB_EXTRACT_KEPT 1     /* something stood at the name and was kept */
#define ULB_EXTRACT_IS_ARCHIVE 2 /* the name is the archive being read: kept */
#define ULB_EXTRACT_NO_NAME 3  /* the name's last component is empty, "." or "..": skipped */

/* Filled by the library in a struct of the caller's; reserved is room for later versions, filled
   with zeros. */
typedef struct ulb_extracted {
    int outcome;            /* ULB_EXTRACTED, ULB_EXTRACT_KEPT, ... */
    const char *file_name;  /* the name in the directory (valid until the next call) */
    int stamped;            /* 1 when the file got the entry's date and time (a partial
                               entry has none: its file keeps the time it was made) */
    uint64_t reserved[4];
} ulb_extracted;

/* The name an entry's file takes, as ulb_reader_extract names it, for a program that makes the
   file itself (a conversion, a download): the last component of its name (after the last '\',
   '/' or ':'), as UTF-8, or with ULB_EXTRACT_RAW_NAMES as the stored bytes, each control (C0 or
   DEL) made '_'. Into dst, NUL-terminated, cut before a character that does not fit; the bytes
   the whole name needs, the NUL not counted (as snprintf counts); 0, with dst "", when the
   component is empty, "." or "..", which name no file of the entry's own. */
ULB_API size_t ulb_entry_file_name(char *dst, size_t capacity, const ulb_entry *entry,
                                   unsigned flags);

/* Writes the current entry (just handed out by ulb_reader_next) as a file in the directory
   open as directory_fd (AT_FDCWD for the current one), under the last component of its name
   (after the last '\', '/' or ':'), never anywhere else: no link is followed and no name with
   a separator is made. The file has no name until it is complete, stamped with the entry's
   date and time, and then named, so that no failure or signal leaves part of it under the
   name. Without ULB_EXTRACT_REPLACE an existing file is kept: looked for before the entry is
   decoded (which is then skipped) and again when the file is named. An entry whose size or checksum
   fails is written all the same (entry->valid 0). ULB_OK with the outcome, the entry then read
   to its end; ULB_E_WRITE when the file cannot be made, written or named (the fault has the
   system's reason and the file's name; the entry is still read to its end, so the walk may go
   on); or an error of the archive, after which the reader is stopped. */
ULB_API int ulb_reader_extract(ulb_reader *reader, int directory_fd, unsigned flags,
                               ulb_extracted *result);

/* Extraction with the files made on threads, for a program that extracts every selected entry:
   set before opening. ulb_reader_next then reads ahead of what it hands out and makes each
   selected entry's file as ulb_reader_extract would make it in the directory open as
   directory_fd (which stays open until the reader is freed), with flags; it hands the entries
   out in archive order, each once its file is named or has failed (an entry not selected, or
   damage, as usual), and ulb_reader_extracted tells what became of it. Outcomes, statuses,
   faults and files are those of ulb_reader_extract called on each entry in turn, but for two
   things: nothing is looked for at a name before the entry is decoded (what stands there is met
   when the file takes the name, so a kept entry is decoded and verified: its fields after the
   data are filled, and a block of it that does not decode stops the reader), and a file that
   cannot be made where something stands at its name without ULB_EXTRACT_REPLACE is kept, as it
   would have been.

   The reader's threads (ulb_reader_set_threads) are shared: of n, n / 2 up to 4 make files and
   the rest decode; with 1 the caller's thread does everything. A file is written whole in one
   call where it is under 3 MiB (larger ones as they come, while no other file is in flight),
   and named only after every file of an earlier entry is named, so that the files stand in
   archive order. After ULB_E_WRITE, or an error of the archive, no file of a later entry is
   named unless the caller goes on with ulb_reader_next; one freed before it is handed an entry
   may find that entry's file made. A write failure is the entry's own: ulb_reader_next goes on
   with the entries after it as though it had not happened, so that a program that keeps going
   past a file it cannot make gets the same files on any number of threads; one that stops there
   frees the reader. A failure is reported only once it happens with no other
   file in flight, as on one thread (a full device whose room another file holds, say): the file
   is then made again alone.

   With this set, ulb_reader_read, ulb_reader_skip and ulb_reader_extract give ULB_E_ARGUMENT:
   the data goes into the files. The temporary-name function below may then be called from the
   library's threads, one name at a time. ULB_E_ARGUMENT for flags other than those above. */
ULB_API int ulb_reader_set_extract(ulb_reader *reader, int directory_fd, unsigned flags);

/* With ulb_reader_set_extract: what became of the entry just handed out by ulb_reader_next,
   as ulb_reader_extract would return it (result valid until the next ulb_reader_next): ULB_OK
   with the outcome; ULB_E_WRITE with the fault; or the error of the archive met in its data,
   after which the reader is stopped. ULB_E_NOT_SELECTED for an entry the filter turned down,
   ULB_E_ARGUMENT for damage or when nothing was handed out. */
ULB_API int ulb_reader_extracted(ulb_reader *reader, ulb_extracted *result);

/* 1 when the file of the entry just handed out (ulb_reader_extracted), or the one that
   ulb_reader_extract made last, took the place of a regular file or link that stood at its
   name (ULB_EXTRACT_REPLACE); 0 for a file made where nothing stood, and for any other outcome. */
ULB_API int ulb_reader_replaced(const ulb_reader *reader);

/* With ulb_reader_set_extract, for a program that hashes the files as they are made: fn is
   called on the caller's thread, from inside ulb_reader_next, with each selected entry's
   decoded bytes in order as they go into its file (chunks as ulb_reader_read gives them, never
   of 0 bytes), then once with data NULL and size 0 when they are all in (the entry's fields
   after the data are then filled). The entries come one at a time in archive order, possibly
   before each is handed out (the reader reads ahead), so entry->offset tells them apart; entry
   is valid during the call. An entry cut short by damage has no last call, and one that names
   no file none at all. The bytes are those of the entry's file, when ulb_reader_extracted says
   it was written. Set before opening. */
typedef void (*ulb_data_fn)(void *context, const ulb_entry *entry, const void *data, size_t size);
ULB_API int ulb_reader_set_extract_data_fn(ulb_reader *reader, ulb_data_fn fn, void *context);

/* Where a system cannot make a file without a name (no O_TMPFILE), the library makes it under
   a temporary name in the same directory and renames it when complete. A program that wants
   such a name removed should a signal end the process gives a function here: it is called,
   with the name's directory and the name, after the name is made (signals held on the calling
   thread meanwhile), and with name NULL once the name is gone; it may store them for a signal
   handler. None is needed where files are made nameless. */
typedef void (*ulb_temporary_name_fn)(void *context, int directory_fd, const char *name);
ULB_API void ulb_reader_set_temporary_name_fn(ulb_reader *reader, ulb_temporary_name_fn fn,
                                              void *context);

/* ---- finding archives inside other files --------------------------------------------------- */

/* An archive found by ulb_reader_scan, in a struct of the caller's; reserved is room for later
   versions, filled with zeros. */
typedef struct ulb_scanned {
    uint64_t offset;         /* of its 4-byte header; of its first entry when header is 0 */
    int header;              /* 1: a header precedes the entries; 0: entries whose header is
                                lost (a damaged archive's later entries, or loose ones) */
    uint32_t archive_length; /* the header's length field (0 without a header) */
    uint64_t length;         /* its bytes found: from offset to the end of its last entry (or to
                                the end of the file, when an entry there is cut short) */
    uint64_t entries;        /* its entries, damaged and partial ones included */
    uint64_t damaged;        /* its damaged or partial entries and damaged ranges */
    int whole;               /* 1: header, then entries that fill its length exactly, each
                                valid: the bytes offset to offset + length - 1 are the archive */
    uint64_t reserved[4];
} ulb_scanned;

/* Scanning: every archive inside a larger file, such as a disk image or a device. Open a reader
   with salvage on, then call this instead of ulb_reader_next: each call gives the next archive
   found, in file order (ULB_OK), then ULB_END, or an error. An archive is 4 bytes whose value
   covers at least the entry right after them, then entries that verify; the salvage walk finds
   the entries, so damage between and inside archives is looked past as salvage does. A header
   whose length runs past the end of the file is an archive cut short only when its entries
   reach that end. An archive stored as an entry of another is part of that entry. */
ULB_API int ulb_reader_scan(ulb_reader *reader, ulb_scanned *found);

/* Copies length bytes of the reader's file from offset, exactly, into a new file of the
   directory open as directory_fd, under name (one component: no '/', not "." or ".."), made
   as ulb_reader_extract makes files: nameless until complete, no link followed. Without
   ULB_EXTRACT_REPLACE something at the name is kept (ULB_E_EXISTS). ULB_OK; ULB_E_WRITE when the
   file cannot be made or written (the fault says why); ULB_E_READ; ULB_E_ARGUMENT. The reader
   goes on as it was. */
ULB_API int ulb_reader_save_range(ulb_reader *reader, int directory_fd, const char *name,
                                  uint64_t offset, uint64_t length, unsigned flags);

/* ---- writing ---------------------------------------------------------------------------- */

typedef struct ulb_writer ulb_writer;

ULB_API ulb_writer *ulb_writer_new(void);
/* An archive not finished leaves nothing behind: its file is removed. NULL is allowed. */
ULB_API void ulb_writer_free(ulb_writer *writer);

/* How hard the cuts between blocks are searched: 1 (fixed 20000-byte cuts) to 9; 6 the
   default. The archive depends only on the bytes, the names, the times, the level and the
   method, never on the number of threads. */
ULB_API int ulb_writer_set_level(ulb_writer *writer, int level);
/* ULB_METHOD_AUTO (default), ULB_METHOD_STORED, ULB_METHOD_PAIRS or ULB_METHOD_LZW; a block
   that no allowed method makes smaller is stored. */
ULB_API int ulb_writer_set_method(ulb_writer *writer, int method);
/* Coding threads: 0 one per processor, 1 (the default) none beside the caller's. */
ULB_API int ulb_writer_set_threads(ulb_writer *writer, unsigned threads);
ULB_API unsigned ulb_writer_threads(const ulb_writer *writer);

/* How ulb_writer_begin_entry and ulb_writer_add_file turn a name into stored bytes:
   ULB_NAMES_CP437 (default) converts UTF-8 to code page 437 and refuses what it cannot hold;
   ULB_NAMES_DOS makes a unique DOS 8.3 name (upper case, '_' for what DOS forbids, "~1" and up
   for clashes, counted against every name already in the archive); ULB_NAMES_RAW takes the
   name's bytes as they are stored (1 to 14 bytes, no '\\', '/', ':'; controls kept), for names
   planned beforehand with ulb_names. Set before opening. */
#define ULB_NAMES_CP437 0
#define ULB_NAMES_DOS 1
#define ULB_NAMES_RAW 2
ULB_API int ulb_writer_set_names(ulb_writer *writer, int rule);

/* Flags of ulb_writer_open_path; bits of their own, so that a flag of another call is refused
   (ULB_E_ARGUMENT) rather than taken for one of these. */
#define ULB_WRITE_REPLACE 0x100u     /* an existing archive at the path is replaced (else ULB_E_EXISTS) */
#define ULB_WRITE_BREAK_LINKS 0x200u /* replaced even when other hard links name it (they keep the old) */
#define ULB_WRITE_NO_WAIT 0x400u     /* another writer holds the archive: ULB_E_LOCKED, not a wait */

/* The archive is made in the path's directory without a name, and takes the name only in
   ulb_writer_finish. With ULB_WRITE_REPLACE, an archive at the path is replaced as an update wants
   it: a symbolic link to it is followed (the archive is replaced in its own directory, the link
   stays); it is opened for writing at once, so that one the user may not write, or one that is
   write-protected (no write permission for anyone, even where root could write it), is refused
   (ULB_E_OPEN, EACCES) before any work; it is locked against other writers until the new one
   takes its place (a second writer waits for the first, or with ULB_WRITE_NO_WAIT is refused with
   ULB_E_LOCKED); an archive with other hard links is
   refused (ULB_E_LINKED) unless ULB_WRITE_BREAK_LINKS; the new archive gets the old one's owner
   (where the process may), group and permission bits; and should it have changed or been
   replaced since it was locked, by a program that takes no lock, ulb_writer_finish gives
   ULB_E_CHANGED and keeps it as it now is. */
ULB_API int ulb_writer_open_path(ulb_writer *writer, const char *path, unsigned flags);
/* Into a descriptor that stays the caller's, from its position; it must be seekable, since
   the archive's length goes into its first 4 bytes at the end: ULB_E_APPENDS for one opened
   with O_APPEND (every write would land at the file's end), ULB_E_OPEN for one that cannot
   seek. The descriptor is left at the archive's end. */
ULB_API int ulb_writer_open_fd(ulb_writer *writer, int fd);
/* An archive written through the caller's functions. */
typedef struct ulb_io_out {
    void *user;
    /* size bytes of data at offset: 0, or -1 with the reason in errno. Called on the caller's
       thread, in the order of the offsets, but for the archive's 4-byte length field, which is
       written last, at offset 0. */
    int (*write_at)(void *user, uint64_t offset, const void *data, size_t size);
    /* Called once, last: ok 1 when the archive is complete (the length field written), for the
       caller to keep it and give it its name; ok 0 when it failed or was freed unfinished, for
       the caller to drop what was written. 0, or -1 with errno (ulb_writer_finish then gives
       ULB_E_WRITE). May be NULL. */
    int (*finish)(void *user, int ok);
    void *reserved[4]; /* room for later versions: NULL (initialize the struct with {0}) */
} ulb_io_out;

/* Into the caller's functions; the struct is copied, and user must stay valid until the writer
   is freed. */
ULB_API int ulb_writer_open_io(ulb_writer *writer, const ulb_io_out *io);
/* Into memory of the writer's; ulb_writer_memory gives it once finished. */
ULB_API int ulb_writer_open_memory(ulb_writer *writer);

/* Progress of ulb_writer_add_file (done: the file's bytes read, total: its size) and
   ulb_writer_copy_entry (the entry's bytes copied, of its length). After ULB_E_CANCELED the writer
   is failed, as after an error: its unfinished archive is removed at once, and nothing of it is
   left; a replaced archive stays as it was. */
ULB_API int ulb_writer_set_progress_fn(ulb_writer *writer, ulb_progress_fn fn, void *user);

/* Starts an entry named by UTF-8 text, with its modification time (local time, as DOS keeps
   it; a time before 1980 becomes 1980-01-01 00:00:00). A name the format cannot hold comes
   back with its ULB_E_NAME_ status and nothing is written; the writer goes on as before. */
ULB_API int ulb_writer_begin_entry(ulb_writer *writer, const char *name, int64_t mtime);
/* The same with the stored bytes as they are (1 to 14 bytes; no '\', '/', ':' or NUL), for
   names that are no text: any other byte is kept. */
ULB_API int ulb_writer_begin_entry_raw(ulb_writer *writer, const void *name, size_t length,
                                       int64_t mtime);
/* The entry's next bytes. ULB_E_TOO_LARGE when the entry would outgrow 4 GiB - 1. */
ULB_API int ulb_writer_write(ulb_writer *writer, const void *data, size_t size);
ULB_API int ulb_writer_end_entry(ulb_writer *writer);

/* A regular file as one entry: named by name (UTF-8), or by the last component of path when
   name is NULL; with the file's modification time. The file is read as it is coded; a file
   that changed size while it was read is stored as read, and ulb_written.changed says so.
   ULB_E_OPEN or ULB_E_READ (with the system's reason), ULB_E_IS_DIRECTORY, ULB_E_NOT_FILE or
   ULB_E_TOO_LARGE, before anything of it is written; a name refused as by begin_entry. */
ULB_API int ulb_writer_add_file(ulb_writer *writer, const char *path, const char *name);

/* Copies the reader's current entry (just handed out by ulb_reader_next, its data not read)
   byte for byte, without decoding it: for updating an archive. The reader must read on one
   thread; with salvage only whole entries are copied. The reader is then at the entry's end. */
ULB_API int ulb_writer_copy_entry(ulb_writer *writer, ulb_reader *reader);

/* What was written of an entry. */
typedef struct ulb_written {
    uint64_t sequence;        /* entries counted from 0 in the order they were begun or copied */
    uint8_t raw_name[ULB_MAX_NAME_LENGTH + 1];
    unsigned raw_name_length;
    const char *name;         /* as UTF-8 */
    int renamed;              /* ULB_NAMES_DOS made a name other than the one given */
    int copied;               /* copied from another archive by ulb_writer_copy_entry */
    int changed;              /* ulb_writer_add_file: the file changed size while read */
    uint64_t offset;
    uint64_t length;
    uint32_t size;
    uint64_t stored;
    uint32_t blocks;
    unsigned methods;
    uint32_t dos_date_time;
    uint32_t checksum;
} ulb_written;

/* Called on the caller's thread, from inside the writer's calls, for each entry once it is in
   the archive, in archive order; the struct is valid during the call. Coding threads work
   ahead, so an entry is reported a little after its end_entry (from inside a later begin,
   write, add or copy), and at the latest in ulb_writer_finish: match reports to entries by
   sequence. */
typedef void (*ulb_written_fn)(void *context, const ulb_written *entry);
ULB_API void ulb_writer_set_written_fn(ulb_writer *writer, ulb_written_fn fn, void *context);

/* Writes what is left, stamps the archive's length and, for a path, waits for the device,
   gives the file the archive's name and waits for the device to hold the name too.
   ULB_E_ARGUMENT, the writer as it was, while an entry is begun and not ended. ULB_E_EXISTS
   when an archive is there and ULB_WRITE_REPLACE was not given (the file found there is kept);
   nothing is left behind on any failure but the last: ULB_E_WRITE when the directory could not
   be synced, with the new archive under its name already (a power loss may then undo it). */
ULB_API int ulb_writer_finish(ulb_writer *writer);

/* The finished archive of ulb_writer_open_memory, owned by the writer until it is freed. */
ULB_API int ulb_writer_memory(const ulb_writer *writer, const void **data, size_t *size);

/* See ulb_reader_set_temporary_name_fn. */
ULB_API void ulb_writer_set_temporary_name_fn(ulb_writer *writer, ulb_temporary_name_fn fn,
                                              void *context);

/* A refusal that comes before anything of an entry is written leaves the writer as it was: a
   name the format cannot hold (the ULB_E_NAME_ statuses), and a source that ulb_writer_add_file
   cannot take (ULB_E_OPEN, ULB_E_IS_DIRECTORY, ULB_E_NOT_FILE, ULB_E_TOO_LARGE before it is
   read), as ulb_writer_write's ULB_E_TOO_LARGE. Any other failure is the writer's last: every
   later call returns the same status, and nothing is left behind. */
ULB_API const char *ulb_writer_error(const ulb_writer *writer);
ULB_API const ulb_fault *ulb_writer_fault(const ulb_writer *writer);

/* ---- names, patterns, dates ------------------------------------------------------------- */

/* Stored bytes (code page 437) as UTF-8 into dst, NUL-terminated, cut before a character that
   does not fit; the bytes the whole text needs, NUL not counted (as snprintf counts). */
ULB_API size_t ulb_name_to_utf8(char *dst, size_t capacity, const void *stored, size_t length);
/* UTF-8 to code page 437 into stored (ULB_MAX_NAME_LENGTH bytes): ULB_OK, or the ULB_E_NAME_
   status of the first rule the name breaks (empty, a separator, a control, a character the
   code page lacks, over 14 bytes). */
ULB_API int ulb_name_from_utf8(const char *name, uint8_t *stored, size_t *length);
/* Text as a terminal may safely show it: controls, C1 and direction controls as "\x1b". */
ULB_API size_t ulb_shown_text(char *dst, size_t capacity, const void *text, size_t length);
/* Whether a shell pattern ('*', '?', "[a-z]", "[!x]") matches the whole of name (UTF-8),
   ASCII letters compared without regard to case. */
ULB_API int ulb_match(const char *pattern, const char *name);
/* Whether two names are one to DOS: equal without regard to case. */
ULB_API int ulb_names_equal(const char *a, const char *b);
/* Stored bytes as DOS compares them, case folded, into key (length bytes): two names are one
   to DOS when their keys are equal. */
ULB_API void ulb_name_key(const void *stored, size_t length, uint8_t *key);

/* Names planned before anything is written: what a file's name becomes as stored, by the
   writer's rules, each unique among the names taken so far without regard to case. The writer
   keeps one of these itself; a program that must know every stored name before it writes (to
   refuse a run early, or to see which entry a file replaces) keeps its own, and then begins
   each entry with ulb_writer_begin_entry_raw. */
typedef struct ulb_names ulb_names;
/* rule: ULB_NAMES_CP437, ULB_NAMES_DOS or ULB_NAMES_RAW. NULL when out of memory. */
ULB_API ulb_names *ulb_names_new(int rule);
ULB_API void ulb_names_free(ulb_names *names);
/* Marks stored bytes as taken (an entry the archive keeps). ULB_E_NAME_REPEATED when they
   already are; ULB_E_MEMORY. */
ULB_API int ulb_names_take(ulb_names *names, const void *stored, size_t length);
/* Marks stored bytes as taken by an entry the archive keeps unless a file of that name replaces
   it: ulb_names_make gives the name once more, to the first file whose own name it is (with
   ULB_NAMES_DOS: a file whose name is that 8.3 name already); any other file gets a name of
   its own. ULB_E_NAME_REPEATED when the archive held the name twice (it stays taken). */
ULB_API int ulb_names_keep(ulb_names *names, const void *stored, size_t length);
/* With ULB_NAMES_DOS, the names kept (ulb_names_keep, and not given out since) that could have
   been made of a file's name (UTF-8) in an earlier run: its own 8.3 name first, numbered 0,
   then every numbered form of it ("LONGFI~3.TXT" for "long file.txt"), numbered 1, tails
   rising; fn gets each one's stored bytes in upper case. A made name does not tell which file
   it was made of: a program that updates an archive compares the entries' bytes with the
   file's. ULB_OK; ULB_E_ARGUMENT for another rule; ULB_E_MEMORY. */
typedef void (*ulb_name_form_fn)(void *context, const uint8_t *stored, size_t length, int numbered);
ULB_API int ulb_names_kept_forms(const ulb_names *names, const char *name, ulb_name_form_fn fn,
                                 void *context);
/* Whether stored bytes are taken, without regard to case. */
ULB_API int ulb_names_taken(const ulb_names *names, const void *stored, size_t length);
/* The stored form of a name (UTF-8) into stored (ULB_MAX_NAME_LENGTH bytes), and takes it.
   With ULB_NAMES_CP437: ULB_OK, or the ULB_E_NAME_ status of the rule it breaks. With
   ULB_NAMES_DOS a name is always made (*renamed when it differs from the name given), unless
   every numbered form is taken (ULB_E_NAME_REPEATED). With ULB_NAMES_RAW the name's bytes are
   the stored ones. The time taken does not grow with the number of names. */
ULB_API int ulb_names_make(ulb_names *names, const char *name, uint8_t *stored, size_t *length,
                           int *renamed);

/* A DOS date and time as a moment of local time, and back (seconds rounded down to even;
   clamped to 1980-01-01 00:00:00 through 2107-12-31 23:59:58). */
ULB_API int64_t ulb_dos_to_time(uint32_t dos_date_time);
ULB_API uint32_t ulb_time_to_dos(int64_t moment);
ULB_API ulb_date_time ulb_dos_fields(uint32_t dos_date_time);
/* Whether the fields name a real moment (month 1-12, a day of that month, hour 0-23, minute
   0-59, seconds 0-58). */
ULB_API int ulb_dos_is_valid(uint32_t dos_date_time);

#ifdef __cplusplus
}
#endif

#endif /* ULB_H */
