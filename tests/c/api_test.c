/* The public interface as a C program sees it: compiled as C99, linked with the shared library,
   given only <ulb.h>. Each check names what it shows; the first failure ends the run. */
#define _POSIX_C_SOURCE 200809L
#include <ulb.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Failed checks so far; main turns the count into the exit status. It is a plain int without a
   lock, so CHECK belongs on the main thread: read_through, which runs on threads of its own,
   leaves its results in its job for the main thread to check after joining. */
static int failures = 0;

/* A failed check is printed and counted, and the test goes on with its next statement. The
   do-while makes the macro a single statement, so it can stand without braces between if and else,
   as in test_current_directory. The condition is evaluated once, so it may contain the very call
   under test. */
#define CHECK(condition, what)                                                         \
    do {                                                                               \
        if (!(condition)) {                                                            \
            fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, what, #condition); \
            ++failures;                                                                \
        }                                                                              \
    } while (0)

/* 2001-02-03 04:05:06 UTC, a moment with an even second in any zone of whole minutes. */
static const time_t MOMENT = 981173106;

/* The plain bytes that most entries are made of. main fills the array before the first test and
   nothing writes to it afterwards, so expected bytes can be compared straight from any offset in
   it. */
static unsigned char text[300000];

static void fill_text(void) {
    static const char *words[] = {"archive ", "block ", "entry ", "trailer ", "name ", "DOS "};
    size_t at = 0, i = 0;
    while (at < sizeof text) {
        /* The index repeats after nine words: 0, 1, 2, 4, 5, 0, 2, 3, 4, which is "archive block
           entry name DOS archive entry trailer name " or 56 bytes. Text this repetitive is what
           lets the tests expect coded blocks that are smaller than their data. */
        const char *word = words[(i * 7 + i / 3) % 6];
        size_t n = strlen(word);
        /* Keeps the last copy inside the array whatever its size. At 300000 bytes, 5357 whole
           cycles take 299992 and the 8 left over are exactly "archive ", so a changed size or word
           list is what brings the cut into play. */
        if (n > sizeof text - at) n = sizeof text - at;
        memcpy(text + at, word, n);
        at += n;
        ++i;
    }
}

/* A written archive in memory: TEXT.TXT (the text), EMPTY (nothing), BIN.DAT (bytes of every
   value). The caller frees the writer, which owns the bytes. */
static ulb_writer *write_sample(int level, unsigned threads, const void **data, size_t *size) {
    unsigned char bytes[1000];
    ulb_writer *writer = ulb_writer_new();
    size_t i;
    /* 37 is odd, so any 256 consecutive values of i give all 256 byte values; 1000 bytes run
       through them almost four times. */
    for (i = 0; i < sizeof bytes; ++i) bytes[i] = (unsigned char)(i * 37 + 11);
    CHECK(writer != NULL, "a writer is made");
    CHECK(ulb_writer_set_level(writer, level) == ULB_OK, "every level is taken");
    CHECK(ulb_writer_set_threads(writer, threads) == ULB_OK, "threads are set before opening");
    CHECK(ulb_writer_open_memory(writer) == ULB_OK, "a writer opens into memory");
    /* The refusal must also leave the writer usable, because the three entries below are written
       with the same writer. */
    CHECK(ulb_writer_set_level(writer, level) == ULB_E_ARGUMENT, "settings come before opening");
    CHECK(ulb_writer_begin_entry(writer, "TEXT.TXT", MOMENT) == ULB_OK, "an entry begins");
    /* Any amount at a time. */
    CHECK(ulb_writer_write(writer, text, 7) == ULB_OK, "a few bytes");
    /* The first call stopped inside the word "archive "; this one brings the other 299993 bytes.
       One entry is thus fed by two calls of very different size, and the split must not show in
       what is read back. */
    CHECK(ulb_writer_write(writer, text + 7, sizeof text - 7) == ULB_OK, "the rest");
    CHECK(ulb_writer_end_entry(writer) == ULB_OK, "the entry ends");
    CHECK(ulb_writer_begin_entry(writer, "EMPTY", MOMENT) == ULB_OK, "an empty entry");
    CHECK(ulb_writer_end_entry(writer) == ULB_OK, "it ends with no bytes");
    /* DOS times count in steps of two seconds, so MOMENT + 2 is the next moment that can be stored
       without rounding. */
    CHECK(ulb_writer_begin_entry(writer, "BIN.DAT", MOMENT + 2) == ULB_OK, "a third entry");
    CHECK(ulb_writer_write(writer, bytes, sizeof bytes) == ULB_OK, "its bytes");
    CHECK(ulb_writer_end_entry(writer) == ULB_OK, "it ends");
    CHECK(ulb_writer_finish(writer) == ULB_OK, "the archive is finished");
    /* The pointer handed out goes into memory that the writer owns. A caller that opens a reader
       on it therefore frees the reader first and the writer last. */
    CHECK(ulb_writer_memory(writer, data, size) == ULB_OK, "its bytes are the writer's");
    return writer;
}

/* Reads every entry's bytes into one buffer; returns the number of entries, -1 on a failure. */
static int read_all(ulb_reader *reader, unsigned char *out, size_t capacity, size_t *total) {
    const ulb_entry *entry;
    int entries = 0, status;
    *total = 0;
    /* status serves both loops. The inner loop leaves ULB_END in it after a good entry, and the
       next call here overwrites that, so only the last result of ulb_reader_next decides the
       return value. */
    while ((status = ulb_reader_next(reader, &entry)) == ULB_OK) {
        const void *data;
        size_t size;
        while ((status = ulb_reader_read(reader, &data, &size)) == ULB_OK) {
            /* Checked before the copy, so a reader that hands out too much gives -1 instead of
               writing past the caller's buffer. */
            if (*total + size > capacity) return -1;
            memcpy(out + *total, data, size);
            *total += size;
        }
        /* The entry is updated in place while its data is read, so the verdict is looked at only
           after ULB_END. Every entry has to verify; callers rely on this for bytes that they do
           not compare themselves. */
        if (status != ULB_END || entry->valid != 1) return -1;
        ++entries;
    }
    /* Anything but ULB_END here means that the walk broke off between entries, and the entries
       counted so far do not make it a success. */
    return status == ULB_END ? entries : -1;
}

static void test_version(void) {
    /* One side is the constant compiled in from the header, the other the answer of the linked
       library, so a header and a shared library of different versions are told apart here. */
    CHECK(ulb_version_number() == ULB_VERSION_NUMBER, "the header and the library agree");
    CHECK(ULB_VERSION_NUMBER == 20000, "version 2.0.0");
    CHECK(strcmp(ulb_version_string(), "2.0.0") == 0, "the version as text");
    CHECK(ulb_processors() >= 1, "at least one processor");
}

static void test_status_strings(void) {
    int status;
    /* The loop counts through the status values, so it depends on their being consecutive, with
       ULB_E_APPENDS the lowest and ULB_END the highest. A new status outside that range would need
       new bounds here. */
    for (status = ULB_E_APPENDS; status <= ULB_END; ++status) {
        const char *words = ulb_status_string(status);
        CHECK(words != NULL && words[0] != '\0', "every status has words");
        CHECK(strcmp(words, "unknown status") != 0, "every status is known");
    }
    CHECK(strcmp(ulb_status_string(-999), "unknown status") == 0, "an unknown one says so");
}

static void test_round_trip(void) {
    /* Larger than the 301000 bytes expected, so some bytes too many show up in the total rather
       than as a lack of room. */
    static unsigned char back[400000];
    int level;
    unsigned threads[] = {1, 4, 0};
    size_t t;
    /* Every fourth level, from the lowest up, is written and read with each of the three thread
       settings. The same setting goes to the writer and to the reader, so both sides are exercised
       at 1, 4 and 0. */
    for (level = ULB_MIN_LEVEL; level <= ULB_MAX_LEVEL; level += 4) {
        for (t = 0; t < sizeof threads / sizeof threads[0]; ++t) {
            const void *data;
            size_t size, total = 0;
            ulb_writer *writer = write_sample(level, threads[t], &data, &size);
            ulb_reader *reader = ulb_reader_new();
            CHECK(ulb_reader_set_threads(reader, threads[t]) == ULB_OK, "reader threads");
            CHECK(ulb_reader_open_memory(reader, data, size) == ULB_OK, "the archive opens");
            CHECK(ulb_reader_archive_length(reader) == size, "its length field is its size");
            CHECK(read_all(reader, back, sizeof back, &total) == 3, "three entries read back");
            CHECK(total == sizeof text + 1000, "every byte comes back");
            /* Only TEXT.TXT is compared byte by byte. EMPTY and BIN.DAT are covered by the total
               of 301000 and by read_all, which accepts an entry only when its valid field is 1. */
            CHECK(memcmp(back, text, sizeof text) == 0, "the text as it was written");
            /* The reader works on the writer's memory, so it has to go first. */
            ulb_reader_free(reader);
            ulb_writer_free(writer);
        }
    }
}

static void test_entry_fields(void) {
    const void *data;
    size_t size;
    const ulb_entry *entry;
    ulb_writer *writer = write_sample(ULB_DEFAULT_LEVEL, 1, &data, &size);
    ulb_reader *reader = ulb_reader_new();
    struct tm local;
    time_t moment = MOMENT;
    /* The archive holds local time without a zone. The expected fields therefore come from the
       zone that the test runs in, not from the UTC moment itself. */
    localtime_r(&moment, &local);
    CHECK(ulb_reader_open_memory(reader, data, size) == ULB_OK, "opens");
    CHECK(ulb_reader_next(reader, &entry) == ULB_OK, "the first entry");
    /* The archive starts with its 4-byte length field, so the first entry stands at offset 4. */
    CHECK(entry->kind == ULB_KIND_ENTRY && entry->offset == 4, "it starts after the header");
    CHECK(strcmp(entry->name, "TEXT.TXT") == 0 && entry->raw_name_length == 8, "its name");
    CHECK(entry->selected == 1 && entry->valid == -1, "nothing is known of its data yet");
    CHECK(ulb_reader_skip(reader) == ULB_OK, "listing skips the data");
    /* entry still points at what ulb_reader_next gave out, and skipping fills in the trailer's
       fields there. valid stays -1 because no block was decoded, so there is nothing to hold
       against the checksum. */
    CHECK(entry->size == sizeof text && entry->valid == -1, "the trailer's size, no verdict");
    /* A block decodes to at most 20000 bytes, so 300000 bytes need at least 15 blocks. A stored
       total below the plain size shows that coding took place. */
    CHECK(entry->methods != 0 && entry->blocks >= 15 && entry->stored < sizeof text,
          "coded blocks");
    /* The second can be compared exactly only because MOMENT is even; an odd one could not be kept
       in two-second steps. */
    CHECK(entry->date_time.year == local.tm_year + 1900 && entry->date_time.hour == local.tm_hour &&
              entry->date_time.second == local.tm_sec,
          "the stored local time");
    CHECK(entry->mtime == MOMENT, "the moment back");
    /* data and size are reused here for chunks. They held the archive's address and length, which
       the reader took when it was opened. */
    CHECK(ulb_reader_read(reader, &data, &size) == ULB_END, "no data after the end");
    CHECK(ulb_reader_next(reader, &entry) == ULB_OK && entry->size == 0, "the empty entry");
    CHECK(ulb_reader_read(reader, &data, &size) == ULB_END && entry->valid == 1,
          "an empty entry is valid");
    CHECK(entry->blocks == 0 && entry->methods == 0 && entry->checksum == 0, "and has no blocks");
    CHECK(ulb_reader_next(reader, &entry) == ULB_OK, "the third");
    /* The third entry's data was neither read nor skipped, so this call has to pass over 1000
       bytes by itself before it can see the end. */
    CHECK(ulb_reader_next(reader, &entry) == ULB_END, "its data skipped by the next call");
    CHECK(ulb_reader_next(reader, &entry) == ULB_END, "the end stays the end");
    ulb_reader_free(reader);
    ulb_writer_free(writer);
}

static void test_name_refusals(void) {
    static const struct {
        const char *name;
        int status;
    } cases[] = {
        {"", ULB_E_NAME_EMPTY},
        {"FIFTEEN-CHARS.X", ULB_E_NAME_LENGTH},
        {"A:B", ULB_E_NAME_SEPARATOR},
        {"A\\B", ULB_E_NAME_SEPARATOR},
        {"A/B", ULB_E_NAME_SEPARATOR},
        {"\xe2\x82\xac.TXT", ULB_E_NAME_CHARSET},
        {"BAD\xff", ULB_E_NAME_CHARSET},
        {"NL\nX", ULB_E_NAME_CONTROL},
        {"readme.txt", ULB_E_NAME_REPEATED}, /* README.TXT is written first */
    };
    const void *data;
    size_t size, i;
    ulb_writer *writer = ulb_writer_new();
    ulb_reader *reader = ulb_reader_new();
    const ulb_entry *entry;
    int entries = 0;
    CHECK(ulb_writer_open_memory(writer) == ULB_OK, "opens");
    CHECK(ulb_writer_begin_entry(writer, "README.TXT", MOMENT) == ULB_OK, "a good name");
    /* README.TXT is still open at this point. The refusal must not close it, since ending it has
       to succeed right after. */
    CHECK(ulb_writer_begin_entry(writer, "OTHER", MOMENT) == ULB_E_ARGUMENT,
          "one entry at a time");
    CHECK(ulb_writer_end_entry(writer) == ULB_OK, "ends");
    /* All refusals run against one writer, so each also shows that the one before it did no harm.
       The euro sign is sound UTF-8 without a place in code page 437, the byte 0xff is not UTF-8 at
       all, and "readme.txt" clashes with README.TXT because case does not count. */
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        CHECK(ulb_writer_begin_entry(writer, cases[i].name, MOMENT) == cases[i].status,
              "each name is refused with its own status");
        CHECK(ulb_writer_fault(writer)->status == cases[i].status, "the fault says it too");
        CHECK(strstr(ulb_writer_error(writer), cases[i].name) != NULL, "the words name it");
    }
    /* Had a refused name still begun an entry, this byte would be accepted. */
    CHECK(ulb_writer_write(writer, "x", 1) == ULB_E_ARGUMENT, "no entry begun by a refusal");
    /* Neither byte would pass as a name given in UTF-8: the first is a control and the second is
       no UTF-8. The raw call takes them with an explicit length. */
    CHECK(ulb_writer_begin_entry_raw(writer, "\x01\xff", 2, MOMENT) == ULB_OK,
          "raw bytes are kept as they are");
    CHECK(ulb_writer_end_entry(writer) == ULB_OK, "ends");
    /* The length of 3 is what makes the NUL visible to the call; as a C string the name would
       simply be "A". */
    CHECK(ulb_writer_begin_entry_raw(writer, "A\0B", 3, MOMENT) == ULB_E_NAME_CONTROL,
          "but never a NUL, which would cut the name");
    CHECK(ulb_writer_finish(writer) == ULB_OK, "the refusals left the writer whole");
    CHECK(ulb_writer_memory(writer, &data, &size) == ULB_OK, "bytes");
    CHECK(ulb_reader_open_memory(reader, data, size) == ULB_OK, "what was accepted reads back");
    while (ulb_reader_next(reader, &entry) == ULB_OK) ++entries;
    /* README.TXT and the raw name are the two; a refused name that left bytes behind would raise
       the count or break the walk. */
    CHECK(entries == 2, "two entries, nothing of the refused ones");
    ulb_reader_free(reader);
    ulb_writer_free(writer);
}

static void test_reader_errors(void) {
    unsigned char archive[64];
    const ulb_entry *entry;
    const void *data;
    size_t size;
    ulb_reader *reader = ulb_reader_new();
    CHECK(ulb_reader_next(reader, &entry) == ULB_E_ARGUMENT, "nothing before opening");
    CHECK(ulb_reader_open_path(reader, "/nonexistent/x.ulb") == ULB_E_OPEN, "a missing file");
    CHECK(ulb_reader_fault(reader)->system_error == ENOENT, "the system's reason");
    /* A failed open stops the reader for good: a later call repeats ULB_E_OPEN, unlike the call
       before opening above, which was only an argument error and left the reader usable. */
    CHECK(ulb_reader_next(reader, &entry) == ULB_E_OPEN, "a stopped reader says it again");
    ulb_reader_free(reader);

    /* One entry "A" with a stored block "abc", as a test builds it by hand. */
    memcpy(archive, "\0\0\0\0" "\1A" "\3\0\0abc" "\0\0" "\3\0\0\0" "\0\0\x21\0" "\xab\2\0\0", 26);
    /* The length field counts the whole archive, itself included. The layout is: 0 the length, 4
       the name's length, 5 "A", 6 the block's length, 8 its method, 9 "abc", 12 the terminator, 14
       the size, 18 the date, 22 the checksum. The checksum of "abc" is 0x2ab, stored low byte
       first. */
    archive[0] = 26;
    reader = ulb_reader_new();
    CHECK(ulb_reader_open_memory(reader, archive, 26) == ULB_OK, "a hand-made archive");
    CHECK(ulb_reader_next(reader, &entry) == ULB_OK && ulb_reader_read(reader, &data, &size) == ULB_OK,
          "its block");
    CHECK(size == 3 && memcmp(data, "abc", 3) == 0, "decoded as stored");
    CHECK(ulb_reader_read(reader, &data, &size) == ULB_END && entry->valid == 1, "valid");
    ulb_reader_free(reader);

    reader = ulb_reader_new();
    /* The field still says 26 while only 25 bytes are given, so the mismatch is found at opening,
       before any entry is looked at. */
    CHECK(ulb_reader_open_memory(reader, archive, 25) == ULB_E_LENGTH, "a byte short");
    CHECK(strstr(ulb_reader_error(reader), "length field") != NULL, "says why");
    ulb_reader_free(reader);

    /* With the field lowered to match, opening succeeds and the missing byte can only be noticed
       by the walk. */
    archive[0] = 25;
    reader = ulb_reader_new();
    CHECK(ulb_reader_open_memory(reader, archive, 25) == ULB_OK, "the length fits the bytes");
    CHECK(ulb_reader_next(reader, &entry) == ULB_OK, "the entry begins");
    CHECK(ulb_reader_skip(reader) == ULB_E_TRUNCATED, "its trailer is cut short");
    /* The trailer is 12 bytes from offset 14 to 25, of which 11 are there. The fault names where
       the trailer begins, not offset 25 where the bytes run out. */
    CHECK(ulb_reader_fault(reader)->offset == 14, "where the trailer starts");
    ulb_reader_free(reader);

    archive[0] = 26;
    /* The block's header starts at offset 6 and its method is the third byte of it. The message
       below therefore speaks of offset 6 although the byte changed is at 8. */
    archive[8] = 9; /* the block's method */
    reader = ulb_reader_new();
    CHECK(ulb_reader_open_memory(reader, archive, 26) == ULB_OK, "opens");
    CHECK(ulb_reader_next(reader, &entry) == ULB_OK, "the entry begins");
    CHECK(ulb_reader_read(reader, &data, &size) == ULB_E_FORMAT, "method 9 is refused");
    CHECK(strstr(ulb_reader_error(reader), "damaged at offset 6") != NULL,
          "the words name the block's offset");
    ulb_reader_free(reader);
    /* Put back because the salvage case below copies its entry from this array. */
    archive[8] = 0;

    /* With salvage the walk looks past what breaks; bytes before the entry are damage. */
    {
        unsigned char damaged[40];
        /* The damaged archive is the 4-byte header, 10 bytes of 0xee, then the 22 bytes of the
           entry: 36 in all, which goes into the length field. The entry moves from offset 4 to 14. */
        memcpy(damaged, archive, 4);
        memset(damaged + 4, 0xee, 10);
        memcpy(damaged + 14, archive + 4, 22);
        damaged[0] = 36;
        reader = ulb_reader_new();
        CHECK(ulb_reader_set_salvage(reader, 1) == ULB_OK, "salvage is set before opening");
        CHECK(ulb_reader_open_memory(reader, damaged, 36) == ULB_OK, "opens");
        CHECK(ulb_reader_next(reader, &entry) == ULB_OK && entry->kind == ULB_KIND_DAMAGE,
              "the damage first");
        CHECK(entry->offset == 4 && entry->length == 10 && entry->damage != NULL, "its range");
        /* Without salvage valid is -1 until the data was read. Here it is 1 as soon as the entry
           is handed out, since salvage decodes an entry to prove it before reporting it. */
        CHECK(ulb_reader_next(reader, &entry) == ULB_OK && entry->kind == ULB_KIND_ENTRY &&
                  entry->valid == 1 && entry->offset == 14,
              "then the entry, proved whole");
        /* Proving the entry did not use up its data: it can still be read afterwards. */
        CHECK(ulb_reader_read(reader, &data, &size) == ULB_OK && size == 3, "its bytes");
        CHECK(ulb_reader_next(reader, &entry) == ULB_END, "the end");
        ulb_reader_free(reader);
    }
}

/* The classic checksum of a block: rotate left, add the byte. */
static uint32_t block_checksum(const unsigned char *bytes, size_t size) {
    uint32_t c = 0;
    size_t i;
    /* The top bit comes back in at the bottom, so no bit is lost in the shift. For "abc" the sum
       goes 97, 2 * 97 + 98 = 292, 2 * 292 + 99 = 683, which is the 0x2ab of the hand-made archive
       in test_reader_errors. */
    for (i = 0; i < size; ++i) c = ((c << 1) | (c >> 31)) + bytes[i];
    return c;
}

static size_t put_le16(unsigned char *at, unsigned value) {
    /* Takes the low 16 bits only and writes them low byte first: 20000, or 0x4e20, becomes 0x20
       0x4e. The count returned lets callers add each call to their offset. */
    at[0] = (unsigned char)value;
    at[1] = (unsigned char)(value >> 8);
    return 2;
}

static size_t put_le32(unsigned char *at, uint32_t value) {
    /* The low half goes first, so the four bytes are little-endian whatever the machine's own
       order. */
    put_le16(at, value & 0xffff);
    put_le16(at + 2, value >> 16);
    return 4;
}

/* A block of the method and bytes at out; its size. */
static size_t put_block(unsigned char *out, unsigned method, const void *payload, size_t size) {
    /* The length stored is that of the payload as it stands in the archive, not of what it decodes
       to. It has to fit 16 bits and must not be 0, because a length of 0 is the terminator that
       ends the blocks. */
    put_le16(out, (unsigned)size);
    out[2] = (unsigned char)method;
    memcpy(out + 3, payload, size);
    return 3 + size;
}

/* The entry's name at out; its size. */
static size_t put_name(unsigned char *out, const char *name) {
    /* One length byte, then the characters without a NUL, so "E.TXT" takes 6 bytes. Nothing is
       checked here, which lets the tests build whatever they need. */
    out[0] = (unsigned char)strlen(name);
    memcpy(out + 1, name, strlen(name));
    return 1 + strlen(name);
}

/* The terminator and a trailer at out; its size. */
static size_t put_end(unsigned char *out, uint32_t size, uint32_t checksum) {
    /* A block length of 0 is the terminator. The size, the date and the checksum follow, 4 bytes
       each, so 14 bytes are written in all. */
    size_t at = put_le16(out, 0);
    at += put_le32(out + at, size);
    at += put_le32(out + at, 0x2c65720fu); /* 2002-03-05 14:16:30 */
    return at + put_le32(out + at, checksum);
}

/* What reading an archive in memory gave: the entries' bytes one after the other, each entry's
   byte count and verdict, the chunks of 0 bytes or over ULB_MAX_BLOCK_LENGTH, the last status
   and the reader's words for it. */
struct chunked {
    /* The arrays keep the first four entries; entries itself counts on past them, so surplus
       entries still show. */
    int entries;
    unsigned char bytes[64];
    size_t size[4];
    int valid[4];
    int partial[4];
    int bad_chunks;
    int status;
    char error[160];
};

/* Reads every entry's data on the threads, with salvage or not. */
static void read_chunked(const unsigned char *archive, size_t size, int salvage, unsigned threads,
                         struct chunked *got) {
    const ulb_entry *entry;
    const void *data;
    size_t chunk, at = 0;
    ulb_reader *reader = ulb_reader_new();
    /* Clears the results of the run before, because the tests pass the same struct again and
       again. */
    memset(got, 0, sizeof *got);
    ulb_reader_set_salvage(reader, salvage);
    ulb_reader_set_threads(reader, threads);
    got->status = ulb_reader_open_memory(reader, archive, size);
    while (got->status == ULB_OK && (got->status = ulb_reader_next(reader, &entry)) == ULB_OK) {
        /* A damaged range has no data to read. The status is ULB_OK at this point, so the loop
           goes straight on to the next finding. */
        if (entry->kind != ULB_KIND_ENTRY) continue;
        while ((got->status = ulb_reader_read(reader, &data, &chunk)) == ULB_OK) {
            /* A chunk of a wrong length is counted and not copied, yet it still adds to the sizes
               below. A test can thus tell that it came and how long it was. */
            if (chunk == 0 || chunk > ULB_MAX_BLOCK_LENGTH) ++got->bad_chunks;
            else if (at + chunk <= sizeof got->bytes) memcpy(got->bytes + at, data, chunk);
            at += chunk;
            if (got->entries < 4) got->size[got->entries] += chunk;
        }
        /* An entry read to its end leaves ULB_END. Any other status is a failure, kept in the
           result, and the entry is not counted, so a test that expects an error sees only the
           entries completed before it. */
        if (got->status != ULB_END) break;
        if (got->entries < 4) {
            got->valid[got->entries] = entry->valid;
            got->partial[got->entries] = entry->partial;
        }
        ++got->entries;
        /* The ULB_END of this entry would otherwise stop the outer loop, whose condition wants
           ULB_OK. */
        got->status = ULB_OK;
    }
    /* Copied before the reader is freed, since the text is obtained from it. */
    snprintf(got->error, sizeof got->error, "%s", ulb_reader_error(reader));
    ulb_reader_free(reader);
}

/* Blocks that decode to no bytes give no chunk; a block that decodes past ULB_MAX_BLOCK_LENGTH
   bytes is damage, whatever its trailer says. */
static void test_chunks(void) {
    /* Blocks with a payload that decode to nothing. Their stored length is not 0, so they are no
       terminators, and a reader has to pass over them without handing out an empty chunk. */
    static const unsigned char no_pairs[] = {0x80, 0x61, 0x62, 0x00, 0x00}; /* no data */
    static const unsigned char no_codes[] = {0x01, 0x01};                   /* LZW: the end */
    /* The longest archive built here is the last one: 4 bytes, 9 of name, 20003 of block, 14 of
       end, then 26 for A.TXT, 20056 in all. */
    static unsigned char archive[20200];
    static const unsigned threads[] = {1, 4};
    struct chunked got;
    size_t at, block_at, i, t;
    int salvage;
    uint32_t checksum;

    /* E.TXT: "abc", no bytes twice, "de"; then NONE: no bytes only. */
    at = 4 + put_name(archive + 4, "E.TXT");
    at += put_block(archive + at, 0, "abc", 3);
    /* The two blocks without data stand between two that have some, so a reader that took an empty
       result for the end of the entry would lose "de". */
    at += put_block(archive + at, 1, no_pairs, sizeof no_pairs);
    at += put_block(archive + at, 2, no_codes, sizeof no_codes);
    at += put_block(archive + at, 0, "de", 2);
    /* An entry's checksum is the sum of its blocks' checksums, each started from 0: 683 for "abc"
       and 301 for "de" give 984. Blocks that decode to nothing add 0. The size of 5 likewise
       counts decoded bytes only. */
    at += put_end(archive + at, 5, block_checksum((const unsigned char *)"abc", 3) +
                                       block_checksum((const unsigned char *)"de", 2));
    at += put_name(archive + at, "NONE");
    at += put_block(archive + at, 1, no_pairs, sizeof no_pairs);
    at += put_end(archive + at, 0, 0);
    /* The length field can only be filled in now that the whole length is known. */
    put_le32(archive, (uint32_t)at);
    /* Four runs over the same bytes, with salvage off and on and with 1 and 4 threads, have to
       give the same result. */
    for (salvage = 0; salvage < 2; ++salvage) {
        for (t = 0; t < 2; ++t) {
            read_chunked(archive, at, salvage, threads[t], &got);
            CHECK(got.status == ULB_END && got.entries == 2, "both entries read");
            CHECK(got.bad_chunks == 0, "no chunk of 0 bytes");
            CHECK(got.size[0] == 5 && memcmp(got.bytes, "abcde", 5) == 0 && got.valid[0] == 1,
                  "the bytes of the blocks that have some, valid");
            CHECK(got.size[1] == 0 && got.valid[1] == 1, "an entry of no bytes: ULB_END at once");
        }
    }

    /* P.TXT breaks after "abc" and a block of no bytes (method 9 next); A.TXT follows. */
    at = 4 + put_name(archive + 4, "P.TXT");
    at += put_block(archive + at, 0, "abc", 3);
    at += put_block(archive + at, 1, no_pairs, sizeof no_pairs);
    /* Method 9 does not exist, and P.TXT has no terminator or trailer after it. Salvage has to
       find the name of A.TXT by searching, as no length leads there reliably. */
    at += put_block(archive + at, 9, "zzzz", 4);
    at += put_name(archive + at, "A.TXT");
    at += put_block(archive + at, 0, "xyz", 3);
    at += put_end(archive + at, 3, block_checksum((const unsigned char *)"xyz", 3));
    put_le32(archive, (uint32_t)at);
    for (t = 0; t < 2; ++t) {
        read_chunked(archive, at, 1, threads[t], &got);
        CHECK(got.status == ULB_END && got.entries == 2, "the partial entry and the one after it");
        CHECK(got.bad_chunks == 0, "no chunk of 0 bytes at the break");
        /* The 3 bytes before the break are still handed out. valid is 0 rather than -1: without a
           trailer there is nothing that could confirm them. */
        CHECK(got.partial[0] == 1 && got.valid[0] == 0 && got.size[0] == 3,
              "the partial entry: its bytes, then ULB_END where it breaks, not valid");
        CHECK(got.partial[1] == 0 && got.valid[1] == 1 && got.size[1] == 3, "then the next");
    }

    /* LONG.TXT: 20000 stored bytes of one pass, 19733 'A' and 262 codes of the pair "ab", that
       decode to 20257 bytes (all that a block buffer holds), with the trailer that matches. */
    at = 4 + put_name(archive + 4, "LONG.TXT");
    block_at = at;
    put_le16(archive + at, 20000);
    archive[at + 2] = 1;
    /* The payload is filled to exactly 20000 bytes: 19733 plain, 262 codes and the 5 bytes of
       no_pairs at the end. Each code gives two bytes, so it decodes to 19733 + 524 = 20257, which
       is 257 more than a block may give. */
    memset(archive + at + 3, 'A', 19733);
    memset(archive + at + 3 + 19733, 0x80, 262);
    memcpy(archive + at + 3 + 19995, no_pairs, sizeof no_pairs);
    at += 3 + 20000;
    {
        static unsigned char decoded[20257];
        /* The decoded form is built separately to compute a checksum that matches. The trailer is
           thus right in every respect, and the block's length is the one thing that can get it
           refused. */
        memset(decoded, 'A', 19733);
        for (i = 0; i < 262; ++i) memcpy(decoded + 19733 + 2 * i, "ab", 2);
        checksum = block_checksum(decoded, sizeof decoded);
    }
    at += put_end(archive + at, 20257, checksum);
    at += put_name(archive + at, "A.TXT");
    at += put_block(archive + at, 0, "xyz", 3);
    at += put_end(archive + at, 3, block_checksum((const unsigned char *)"xyz", 3));
    put_le32(archive, (uint32_t)at);
    for (t = 0; t < 2; ++t) {
        char words[128];
        read_chunked(archive, at, 0, threads[t], &got);
        /* No entry is counted because the failure comes from its first block, before ULB_END. */
        CHECK(got.status == ULB_E_FORMAT && got.entries == 0 && got.bad_chunks == 0,
              "a block that decodes past 20000 bytes is damage, not a chunk");
        /* block_at is 13 here: 4 bytes of length field and the 9 bytes of the name "LONG.TXT" come
           first. */
        snprintf(words, sizeof words, "damaged at offset %u: a pair-substitution block decodes to "
                 "20257 bytes, over 20000", (unsigned)block_at);
        CHECK(strcmp(got.error, words) == 0, "the words say where and why");
        read_chunked(archive, at, 1, threads[t], &got);
        CHECK(got.status == ULB_END && got.entries == 2 && got.bad_chunks == 0,
              "salvage leaves the block out");
        /* Header, terminator and trailer of the entry are intact, so it is not partial. It fails
           its verdict because the one block it had was left out and 0 bytes do not make the
           trailer's 20257. */
        CHECK(got.size[0] == 0 && got.valid[0] == 0 && got.partial[0] == 0,
              "its entry whole but not valid");
        CHECK(got.size[1] == 3 && got.valid[1] == 1, "the next entry as it was");
    }
}

static int select_bin(void *context, const ulb_entry *entry) {
    /* The context is the caller's counter. It is raised for each question, whatever the answer,
       which is how test_filter learns how often the reader asks. */
    ++*(int *)context;
    return strcmp(entry->name, "BIN.DAT") == 0;
}

static void test_filter(void) {
    const void *data;
    size_t size;
    const ulb_entry *entry;
    int calls = 0, selected = 0;
    unsigned threads[] = {1, 3};
    size_t t;
    ulb_writer *writer = write_sample(2, 1, &data, &size);
    for (t = 0; t < 2; ++t) {
        const void *bytes;
        size_t count;
        ulb_reader *reader = ulb_reader_new();
        /* Both counters start afresh for each reader. The filter writes to calls through the
           pointer given below, so it has to stay alive as long as the reader. */
        calls = 0;
        selected = 0;
        ulb_reader_set_threads(reader, threads[t]);
        CHECK(ulb_reader_set_filter(reader, select_bin, &calls) == ULB_OK, "a filter");
        CHECK(ulb_reader_open_memory(reader, data, size) == ULB_OK, "opens");
        while (ulb_reader_next(reader, &entry) == ULB_OK) {
            if (!entry->selected) {
                /* The refusal concerns this entry only; the reader is not stopped, and the loop
                   goes on to the next one. */
                CHECK(ulb_reader_read(reader, &bytes, &count) == ULB_E_NOT_SELECTED,
                      "an entry turned down has no data to read");
                continue;
            }
            ++selected;
            /* BIN.DAT is far shorter than a block, so all of its 1000 bytes come in a single
               chunk. */
            CHECK(ulb_reader_read(reader, &bytes, &count) == ULB_OK && count == 1000, "its data");
        }
        /* With 3 threads, too, the filter has to be asked once for each of the three entries and
           no more. */
        CHECK(calls == 3 && selected == 1, "asked once an entry; one selected");
        ulb_reader_free(reader);
    }
    ulb_writer_free(writer);
}

/* Shared by the tests that work in a temporary directory. mkdtemp overwrites the X's in place, so
   each test copies a fresh template in before it calls it. */
static char directory[64];

static int count_files(void) {
    int fd = open(directory, O_RDONLY | O_DIRECTORY);
    char path[128];
    int n = 0;
    const char *names[] = {"TEXT.TXT", "EMPTY", "BIN.DAT"};
    size_t i;
    struct stat status;
    for (i = 0; i < 3; ++i) {
        snprintf(path, sizeof path, "%s/%s", directory, names[i]);
        /* Only the three names of the sample are looked for, so other files in the directory would
           not change the count. */
        if (stat(path, &status) == 0) ++n;
    }
    close(fd);
    return n;
}

static void test_extract(void) {
    const void *data;
    size_t size;
    const ulb_entry *entry;
    ulb_extracted result;
    char path[128];
    struct stat status;
    int pass, fd;
    ulb_writer *writer = write_sample(1, 1, &data, &size);
    strcpy(directory, "/tmp/ulb-c-test-XXXXXX");
    CHECK(mkdtemp(directory) != NULL, "a directory to extract into");
    fd = open(directory, O_RDONLY | O_DIRECTORY);
    /* The passes build on each other: the first makes the files, the second finds them and keeps
       them, the third replaces them. Nothing may be removed between them. */
    for (pass = 0; pass < 3; ++pass) {
        ulb_reader *reader = ulb_reader_new();
        CHECK(ulb_reader_open_memory(reader, data, size) == ULB_OK, "opens");
        while (ulb_reader_next(reader, &entry) == ULB_OK) {
            unsigned flags = pass == 2 ? ULB_EXTRACT_REPLACE : 0u;
            CHECK(ulb_reader_extract(reader, fd, flags, &result) == ULB_OK, "extracts");
            CHECK(result.outcome == (pass == 1 ? ULB_EXTRACT_KEPT : ULB_EXTRACTED),
                  "made, then kept, then replaced");
            CHECK(strcmp(result.file_name, entry->name) == 0, "under the entry's name");
            /* The files of the first pass are new and those of the second are left alone, so
               neither counts as a replacement. */
            CHECK(ulb_reader_replaced(reader) == (pass == 2), "only -f's files replace others");
        }
        ulb_reader_free(reader);
    }
    CHECK(count_files() == 3, "three files");
    snprintf(path, sizeof path, "%s/TEXT.TXT", directory);
    CHECK(stat(path, &status) == 0 && status.st_size == (off_t)sizeof text, "the whole text");
    /* The comparison is exact because MOMENT is even; the archive could not have kept an odd
       second. */
    CHECK(status.st_mtime == MOMENT, "stamped with the entry's time");
    snprintf(path, sizeof path, "%s/TEXT.TXT", directory);
    unlink(path);
    snprintf(path, sizeof path, "%s/EMPTY", directory);
    unlink(path);
    snprintf(path, sizeof path, "%s/BIN.DAT", directory);
    unlink(path);
    close(fd);
    rmdir(directory);
    ulb_writer_free(writer);
}

/* The current directory as ulb.h names it (ULB_CWD, for a program of plain C99) and as POSIX
   does (AT_FDCWD), for each call that takes a directory: one at a time, on threads, and a range
   saved. Each file must be made in the working directory and nowhere else. */
static void test_current_directory(void) {
    const void *data;
    size_t size;
    const ulb_entry *entry;
    ulb_extracted result;
    char here[4096];
    struct stat status;
    int row, call;
    /* Both rows have to behave alike, whether or not the two constants have the same value. */
    static const int directories[] = {ULB_CWD, AT_FDCWD};
    static const char *const names[] = {"TEXT.TXT", "EMPTY", "BIN.DAT", "RANGE.BIN"};
    ulb_writer *writer = write_sample(1, 1, &data, &size);
    /* -1 is what open returns on failure. Were ULB_CWD the same, a failed open passed on unchecked
       would quietly mean the current directory. */
    CHECK(ULB_CWD != -1 && ULB_CWD < 0, "no descriptor could be ULB_CWD");
    CHECK(getcwd(here, sizeof here) != NULL, "the working directory");
    strcpy(directory, "/tmp/ulb-c-test-XXXXXX");
    /* The template is an absolute path, so the directory can still be removed by name after the
       test has changed back. */
    CHECK(mkdtemp(directory) != NULL && chdir(directory) == 0, "a directory to work in");
    for (row = 0; row < 2; ++row) {
        /* Call 0 extracts entry by entry, call 1 lets the reader extract on 4 threads while it
           walks, and call 2 saves the whole archive as one range. */
        for (call = 0; call < 3; ++call) {
            size_t i, made = 0;
            ulb_reader *reader = ulb_reader_new();
            if (call == 1) {
                ulb_reader_set_threads(reader, 4);
                /* Has to be set before opening. From then on ulb_reader_next works together with
                   the extraction, and ulb_reader_extracted gives the outcome of the entry just
                   handed out. */
                CHECK(ulb_reader_set_extract(reader, directories[row], 0) == ULB_OK,
                      "extraction on threads into the current directory");
            }
            CHECK(ulb_reader_open_memory(reader, data, size) == ULB_OK, "opens");
            if (call == 2) {
                CHECK(ulb_reader_save_range(reader, directories[row], "RANGE.BIN", 0, size, 0) ==
                          ULB_OK, "a range saved into the current directory");
            } else {
                while (ulb_reader_next(reader, &entry) == ULB_OK) {
                    if (call == 0)
                        CHECK(ulb_reader_extract(reader, directories[row], 0, &result) == ULB_OK,
                              "extracts into the current directory");
                    else
                        CHECK(ulb_reader_extracted(reader, &result) == ULB_OK, "extracted");
                    CHECK(result.outcome == ULB_EXTRACTED, "written");
                }
            }
            ulb_reader_free(reader);
            for (i = 0; i < 4; ++i) {
                if (stat(names[i], &status) == 0) {
                    ++made;
                    /* Removing the files makes the next round start from an empty directory. A
                       file left over would be kept, and the outcome would no longer be
                       ULB_EXTRACTED. */
                    unlink(names[i]);
                }
            }
            /* Extraction makes the three files of the sample, saving a range only RANGE.BIN.
               Looking the names up without a path shows that they are in the working directory. */
            CHECK(made == (call == 2 ? 1u : 3u), "the files, in the working directory");
        }
    }
    /* rmdir succeeds only on an empty directory, so it also shows that no file under an unexpected
       name or temporary file was left. */
    CHECK(chdir(here) == 0 && rmdir(directory) == 0, "nothing else was made there");
    ulb_writer_free(writer);
}

/* What the data function is handed: the bytes of the entry it is on, then its end. */
struct handed {
    uint64_t offset;
    size_t bytes;
    size_t ends;
    int wrong; /* an end whose byte count is not the entry's decoded size */
};

static void take_handed(void *context, const ulb_entry *entry, const void *data, size_t size) {
    struct handed *handed = (struct handed *)context;
    /* An entry is known by its offset, and a new one starts the count again. This expects the
       calls for one entry to come together: mixed with those of another, the counts would be reset
       and the end would be found wrong. */
    if (entry->offset != handed->offset) {
        handed->offset = entry->offset;
        handed->bytes = 0;
    }
    /* A null data pointer marks the end of the entry. An empty entry gives this call alone, with 0
       bytes counted and a decoded size of 0. */
    if (data != NULL) {
        handed->bytes += size;
        return;
    }
    ++handed->ends;
    if (handed->bytes != entry->decoded_size) handed->wrong = 1;
}

static void test_extract_on_threads(void) {
    const void *data;
    size_t size;
    const ulb_entry *entry;
    ulb_extracted result;
    char path[128];
    int pass, fd;
    static const char *const names[] = {"TEXT.TXT", "EMPTY", "BIN.DAT"};
    ulb_writer *writer = write_sample(1, 1, &data, &size);
    strcpy(directory, "/tmp/ulb-c-test-XXXXXX");
    CHECK(mkdtemp(directory) != NULL, "a directory to extract into");
    fd = open(directory, O_RDONLY | O_DIRECTORY);
    for (pass = 0; pass < 2; ++pass) {
        /* No entry has the offset UINT64_MAX, so the first call always counts as a new entry. The
           struct is made anew for each pass. */
        struct handed handed = {UINT64_MAX, 0, 0, 0};
        ulb_reader *reader = ulb_reader_new();
        ulb_reader_set_threads(reader, 4);
        CHECK(ulb_reader_set_extract(reader, fd, pass == 1 ? ULB_EXTRACT_REPLACE : 0u) == ULB_OK,
              "extracts on threads");
        CHECK(ulb_reader_set_extract_data_fn(reader, take_handed, &handed) == ULB_OK, "takes bytes");
        CHECK(ulb_reader_open_memory(reader, data, size) == ULB_OK, "opens");
        CHECK(ulb_reader_set_extract_data_fn(reader, take_handed, &handed) == ULB_E_ARGUMENT,
              "set before opening only");
        while (ulb_reader_next(reader, &entry) == ULB_OK) {
            CHECK(ulb_reader_extracted(reader, &result) == ULB_OK, "extracted");
            CHECK(result.outcome == ULB_EXTRACTED, "written");
            /* pass is 0 for new files and 1 for replaced ones, just the values expected from the
               call. */
            CHECK(ulb_reader_replaced(reader) == pass, "new, then replaced");
        }
        /* Three ends for three entries, EMPTY among them. take_handed only notes what it sees, and
           the checks are made here, once the walk is over. */
        CHECK(handed.ends == 3 && !handed.wrong, "every entry's bytes handed, then its end");
        ulb_reader_free(reader);
    }
    /* pass is used again here as an index into the names, so that rmdir finds the directory empty. */
    for (pass = 0; pass < 3; ++pass) {
        snprintf(path, sizeof path, "%s/%s", directory, names[pass]);
        unlink(path);
    }
    close(fd);
    rmdir(directory);
    ulb_writer_free(writer);
}

static void test_copy_and_paths(void) {
    const void *data, *copied;
    size_t size, copied_size;
    const ulb_entry *entry;
    char path[128];
    ulb_writer *writer = write_sample(6, 2, &data, &size);
    ulb_writer *copy = ulb_writer_new();
    ulb_reader *reader = ulb_reader_new();
    int fd;
    CHECK(ulb_writer_open_memory(copy) == ULB_OK, "a second archive");
    CHECK(ulb_reader_open_memory(reader, data, size) == ULB_OK, "the first, read");
    while (ulb_reader_next(reader, &entry) == ULB_OK)
        CHECK(ulb_writer_copy_entry(copy, reader) == ULB_OK, "every entry copied");
    CHECK(ulb_writer_finish(copy) == ULB_OK && ulb_writer_memory(copy, &copied, &copied_size) == ULB_OK,
          "finished");
    /* The sample was written at level 6 on 2 threads and the copy with a writer left at its
       defaults. Equal bytes therefore show that the blocks were carried over as they were and not
       coded again. */
    CHECK(copied_size == size && memcmp(copied, data, size) == 0, "byte for byte the same");
    ulb_reader_free(reader);
    ulb_writer_free(copy);

    strcpy(directory, "/tmp/ulb-c-test-XXXXXX");
    CHECK(mkdtemp(directory) != NULL, "a directory");
    snprintf(path, sizeof path, "%s/a.ulb", directory);
    /* The file holds only the four bytes "keep", which makes it easy to tell later whether
       anything touched it. */
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    CHECK(fd >= 0 && write(fd, "keep", 4) == 4, "a file stands at the name");
    close(fd);
    copy = ulb_writer_new();
    CHECK(ulb_writer_open_path(copy, path, 0) == ULB_E_EXISTS, "kept without ULB_WRITE_REPLACE");
    ulb_writer_free(copy);
    copy = ulb_writer_new();
    CHECK(ulb_writer_open_path(copy, path, ULB_WRITE_REPLACE) == ULB_OK, "replaced with it");
    /* Neither failure stops the writer: a source that cannot be added is refused before an entry
       begins, and the entry X below is still accepted. */
    CHECK(ulb_writer_add_file(copy, "/nonexistent/file", NULL) == ULB_E_OPEN, "a missing source");
    CHECK(ulb_writer_add_file(copy, directory, NULL) == ULB_E_IS_DIRECTORY, "a directory");
    CHECK(ulb_writer_begin_entry(copy, "X", MOMENT) == ULB_OK, "an entry");
    CHECK(ulb_writer_write(copy, text, 100) == ULB_OK, "bytes");
    ulb_writer_free(copy); /* unfinished: the old file stays as it was */
    reader = ulb_reader_new();
    /* Read as a length field, "keep" gives a number far from 4, so the reader refuses with
       ULB_E_LENGTH. Had the unfinished archive been put in place, the outcome would be another
       one. */
    CHECK(ulb_reader_open_path(reader, path) == ULB_E_LENGTH, "still the four bytes it was");
    ulb_reader_free(reader);

    copy = ulb_writer_new();
    /* O_TRUNC empties the file first, so "keep" cannot remain behind the archive. The descriptor
       stays the caller's and is closed here after the writer is freed. */
    fd = open(path, O_RDWR | O_TRUNC);
    CHECK(ulb_writer_open_fd(copy, fd) == ULB_OK, "into a descriptor");
    CHECK(ulb_writer_begin_entry(copy, "FD.TXT", MOMENT) == ULB_OK &&
              ulb_writer_write(copy, text, 5000) == ULB_OK && ulb_writer_end_entry(copy) == ULB_OK,
          "one entry");
    CHECK(ulb_writer_finish(copy) == ULB_OK, "finished, its length stamped at the start");
    ulb_writer_free(copy);
    close(fd);
    reader = ulb_reader_new();
    CHECK(ulb_reader_open_path(reader, path) == ULB_OK, "reads back from the file");
    CHECK(ulb_reader_next(reader, &entry) == ULB_OK && strcmp(entry->name, "FD.TXT") == 0, "FD.TXT");
    ulb_reader_free(reader);
    unlink(path);
    rmdir(directory);
    ulb_writer_free(writer);
}

/* An archive written into a descriptor after other bytes is read back through a descriptor at
   the same place: its length counts from there, the caller's position never moves, and salvage
   walks from there too. A descriptor that only appends is refused before anything is written. */
static void test_descriptor_at_an_offset(void) {
    static const char prefix[] = "a disk image holds this before the archive";
    char path[128];
    unsigned char back[6000];
    size_t total;
    /* The prefix is written without its NUL, so the archive starts at offset 42. */
    off_t start = (off_t)(sizeof prefix - 1), end, at;
    ulb_writer *writer;
    ulb_reader *reader;
    int salvage, fd;
    char dir[] = "/tmp/ulb-c-offset-XXXXXX";
    CHECK(mkdtemp(dir) != NULL, "a directory");
    snprintf(path, sizeof path, "%s/image.bin", dir);
    fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0644);
    CHECK(fd >= 0 && write(fd, prefix, sizeof prefix - 1) == (ssize_t)(sizeof prefix - 1),
          "bytes before the archive");
    writer = ulb_writer_new();
    CHECK(ulb_writer_open_fd(writer, fd) == ULB_OK, "the writer starts where the descriptor is");
    CHECK(ulb_writer_begin_entry(writer, "AT.TXT", MOMENT) == ULB_OK &&
              ulb_writer_write(writer, text, 5000) == ULB_OK && ulb_writer_end_entry(writer) == ULB_OK,
          "one entry");
    CHECK(ulb_writer_finish(writer) == ULB_OK, "finished");
    ulb_writer_free(writer);
    /* The position after finishing is taken as the archive's end. Since the archive is the last
       thing in the file, this is also the file's size, which the check at the end of the test
       uses. */
    end = lseek(fd, 0, SEEK_CUR);
    CHECK(end > start, "the descriptor is left at the archive's end");

    for (salvage = 0; salvage <= 1; ++salvage) {
        CHECK(lseek(fd, start, SEEK_SET) == start, "back to the archive's start");
        reader = ulb_reader_new();
        ulb_reader_set_salvage(reader, salvage);
        CHECK(ulb_reader_open_fd(reader, fd) == ULB_OK, "the length counts from the position");
        /* Both numbers count from the descriptor's position: the 42 bytes of prefix belong neither
           to the length field nor to the size the reader works with. */
        CHECK(ulb_reader_archive_length(reader) == (uint32_t)(end - start) &&
                  ulb_reader_file_size(reader) == (uint64_t)(end - start),
              "length field and size agree");
        CHECK(read_all(reader, back, sizeof back, &total) == 1 && total == 5000 &&
                  memcmp(back, text, 5000) == 0,
              "the entry comes back whole");
        /* The whole archive was read in between, so the position can only be unchanged if reading
           did not use it or put it back. */
        at = lseek(fd, 0, SEEK_CUR);
        CHECK(at == start, "the caller's position did not move");
        ulb_reader_free(reader);
    }

    /* The same archive read from the file's start is not at its length: refused, not misread. */
    CHECK(lseek(fd, 0, SEEK_SET) == 0, "to the file's start");
    reader = ulb_reader_new();
    /* From the file's start the length field would be the letters "a di", which is nowhere near
       the file's size. */
    CHECK(ulb_reader_open_fd(reader, fd) != ULB_OK, "other bytes before it are no archive");
    ulb_reader_free(reader);
    close(fd);

    /* With O_APPEND each write goes to the end of the file wherever the position is, so the length
       field at the start could not be filled in afterwards. */
    fd = open(path, O_WRONLY | O_APPEND);
    writer = ulb_writer_new();
    CHECK(ulb_writer_open_fd(writer, fd) == ULB_E_APPENDS, "O_APPEND is refused");
    CHECK(ulb_writer_fault(writer)->status == ULB_E_APPENDS, "and the fault says so");
    ulb_writer_free(writer);
    /* The size is still what it was, so the refusal came before the first byte was written. */
    CHECK(lseek(fd, 0, SEEK_END) == end, "nothing was written");
    close(fd);
    unlink(path);
    rmdir(dir);
}

/* Reads the current entry from position to its end into out; the count, or -1. */
static long read_from(ulb_reader *reader, uint64_t position, unsigned char *out, size_t capacity) {
    const void *data;
    size_t size, total = 0;
    int status;
    /* A refused seek gives the same -1 as a failed read; callers compare the result with the exact
       count they expect, so either fails their check. */
    if (ulb_reader_seek_data(reader, position) != ULB_OK) return -1;
    while ((status = ulb_reader_read(reader, &data, &size)) == ULB_OK) {
        /* An empty chunk counts as a failure as well. Without this rule a reader that kept giving
           empty chunks would loop here for ever. */
        if (size == 0 || total + size > capacity) return -1;
        memcpy(out + total, data, size);
        total += size;
    }
    return status == ULB_END ? (long)total : -1;
}

/* Entries reached by their offsets in any order, and their bytes from any place: block
   boundaries (level 1 cuts every 20000 bytes), inside blocks of each method, the end and past
   it; the verdict once every block was decoded (with salvage at once: it decodes an entry whole
   to prove it); on one thread and with decoding threads; over memory and over a file read at
   its offsets; with salvage and without. */
static void test_seek(void) {
    static const int methods[] = {ULB_METHOD_STORED, ULB_METHOD_PAIRS, ULB_METHOD_LZW};
    /* The first place matters: 57777 lies inside the third block and is sought before anything
       else in that run over the places, so it shows what a seek alone decodes. 100000 is the end
       itself, 100001 and 5000000 lie past it. */
    static const uint64_t places[] = {57777, 0, 20000, 1, 99999, 19999, 100000, 40001, 100001, 5000000};
    static const char *names[] = {"A.TXT", "EMPTY", "B.TXT"};
    /* Cut every 20000 bytes, A.TXT has five full blocks and B.TXT two full ones and one of 5000. */
    static const size_t sizes[] = {100000, 0, 45000};
    static unsigned char back[100000];
    uint64_t offsets[3];
    char path[64];
    size_t m, p, k;
    int threads, over_file, salvage;
    for (m = 0; m < 3; ++m) {
        const void *data;
        size_t size;
        FILE *file;
        ulb_writer *writer = ulb_writer_new();
        CHECK(ulb_writer_set_level(writer, 1) == ULB_OK && ulb_writer_set_method(writer, methods[m]) == ULB_OK &&
                  ulb_writer_open_memory(writer) == ULB_OK,
              "a writer with fixed cuts and one method");
        for (k = 0; k < 3; ++k) {
            /* Each entry starts k bytes further into the text. A.TXT and B.TXT thus hold different
               bytes at the same position, and data taken from the wrong entry does not compare
               equal. */
            CHECK(ulb_writer_begin_entry(writer, names[k], MOMENT) == ULB_OK &&
                      ulb_writer_write(writer, text + k, sizes[k]) == ULB_OK &&
                      ulb_writer_end_entry(writer) == ULB_OK,
                  "an entry");
        }
        CHECK(ulb_writer_finish(writer) == ULB_OK && ulb_writer_memory(writer, &data, &size) == ULB_OK,
              "finished");
        /* The process number in the name keeps two runs of the test at the same time from using
           one file. */
        snprintf(path, sizeof path, "/tmp/ulb-c-seek-%d.ulb", (int)getpid());
        file = fopen(path, "wb");
        CHECK(file != NULL && fwrite(data, 1, size, file) == size && fclose(file) == 0, "written out");

        for (over_file = 0; over_file <= 1; ++over_file) {
            /* The step of 3 gives just the values 1 and 4. */
            for (threads = 1; threads <= 4; threads += 3) {
                for (salvage = 0; salvage <= 1; ++salvage) {
                    const ulb_entry *entry;
                    ulb_reader *reader = ulb_reader_new();
                    ulb_reader_set_threads(reader, (unsigned)threads);
                    ulb_reader_set_salvage(reader, salvage);
                    CHECK((over_file ? ulb_reader_open_path(reader, path) : ulb_reader_open_memory(reader, data, size)) == ULB_OK,
                          "opens");
                    for (k = 0; k < 3; ++k) {
                        CHECK(ulb_reader_next(reader, &entry) == ULB_OK, "listed");
                        /* The offsets are noted from the walk and are what ulb_reader_seek_entry
                           takes; walking to the end first also shows that a seek works after
                           ULB_END. */
                        offsets[k] = entry->offset;
                    }
                    CHECK(ulb_reader_next(reader, &entry) == ULB_END, "three entries");

                    /* Backwards through the archive, each entry whole. */
                    for (k = 3; k-- > 0;) {
                        long got;
                        CHECK(ulb_reader_seek_entry(reader, offsets[k], &entry) == ULB_OK, "sought");
                        CHECK(strcmp(entry->name, names[k]) == 0 && entry->offset == offsets[k], "the entry there");
                        got = read_from(reader, 0, back, sizeof back);
                        CHECK(got == (long)sizes[k] && memcmp(back, text + k, sizes[k]) == 0, "its bytes");
                        /* The verdict is available again for each entry sought because its blocks
                           were all decoded from position 0. */
                        CHECK(entry->valid == 1 && entry->size == sizes[k], "and its verdict");
                    }
                    /* The loop above ended on A.TXT, so the entry after it is EMPTY although the
                       walk had already reached the end of the archive once. */
                    CHECK(ulb_reader_next(reader, &entry) == ULB_OK && strcmp(entry->name, "EMPTY") == 0,
                          "the walk goes on after the entry sought");
                    CHECK(ulb_reader_seek_entry(reader, offsets[2], &entry) == ULB_OK &&
                              ulb_reader_next(reader, &entry) == ULB_END,
                          "and ends after the last");

                    /* Inside the first entry, at every kind of place, in no order. */
                    CHECK(ulb_reader_seek_entry(reader, offsets[0], &entry) == ULB_OK, "back to the first");
                    for (p = 0; p < sizeof places / sizeof places[0]; ++p) {
                        long got = read_from(reader, places[p], back, sizeof back);
                        /* For 57777 this leaves 42223 bytes. At the end and past it nothing is
                           left, and the read has to end at once without an error. */
                        long left = places[p] < sizes[0] ? (long)(sizes[0] - places[p]) : 0;
                        /* The remainder keeps the pointer inside the array for places past the
                           end, where 0 bytes are compared: 5000000 becomes 0. For places inside
                           the entry it changes nothing. */
                        CHECK(got == left && memcmp(back, text + places[p] % sizes[0], (size_t)left) == 0,
                              "the bytes from the place to the end");
                        if (p == 0)
                            CHECK(entry->valid == (methods[m] == ULB_METHOD_STORED && !salvage ? -1 : 1),
                                  "a stored block before the place was never decoded; coded ones were, to find it");
                    }
                    /* The second place was 0, so every block was decoded by then. Later seeks must
                       not take the verdict back. */
                    CHECK(entry->valid == 1, "every block decoded: the verdict");
                    /* Half way through a block, then back to its start. */
                    {
                        const void *chunk;
                        size_t length;
                        /* 30000 lies in the block from 20000 to 39999, so the first chunk is the
                           10000 bytes left of it and not a whole block. */
                        CHECK(ulb_reader_seek_data(reader, 30000) == ULB_OK &&
                                  ulb_reader_read(reader, &chunk, &length) == ULB_OK && length == 10000 &&
                                  memcmp(chunk, text + 30000, length) == 0,
                              "the rest of the block that holds the place");
                        CHECK(read_from(reader, 20000, back, sizeof back) == 80000, "from that block's start");
                    }

                    /* Places where no entry starts: refused, and the reader goes on. */
                    CHECK(ulb_reader_seek_entry(reader, offsets[0] + 1, &entry) == ULB_E_FORMAT, "inside an entry");
                    CHECK(strstr(ulb_reader_error(reader), "no entry at offset") != NULL, "said");
                    CHECK(ulb_reader_seek_entry(reader, 0, &entry) == ULB_E_FORMAT, "the header");
                    CHECK(ulb_reader_seek_entry(reader, size, &entry) == ULB_E_FORMAT, "the archive's end");
                    CHECK(ulb_reader_seek_entry(reader, size + 1000, &entry) == ULB_E_FORMAT, "past it");
                    /* A.TXT is still the current entry after four refused seeks, so the walk
                       continues with EMPTY. */
                    CHECK(ulb_reader_next(reader, &entry) == ULB_OK && strcmp(entry->name, "EMPTY") == 0,
                          "the entry after the current one");
                    CHECK(read_from(reader, 0, back, sizeof back) == 0 && entry->valid == 1, "empty and whole");
                    ulb_reader_free(reader);
                }
            }
        }
        unlink(path);
        ulb_writer_free(writer);
    }
}

/* What the forward salvage walk handed out: each finding as ulb_reader_next gave it, and an
   entry's bytes as ulb_reader_read gave them. */
struct salvaged {
    /* A copy, since the reader changes its own entry as it goes on. name holds the text
       separately, and bytes is allocated for entries only and stays null for damage. */
    ulb_entry entry;
    char name[64];
    unsigned char *bytes;
    size_t size;
};

/* The offset of block k's header (its stored length) in the entry at offset, from the headers
   before it. */
static size_t block_header(const unsigned char *archive, size_t offset, unsigned k) {
    /* Past the name's length byte and the name itself stands the first block's header. Each
       further step is 3 bytes of header plus the stored length, read low byte first. With k equal
       to the number of blocks the result is the terminator. */
    size_t at = offset + 1 + archive[offset];
    while (k-- > 0) at += 3 + (size_t)(archive[at] | archive[at + 1] << 8);
    return at;
}

static int same_finding(const ulb_entry *a, const struct salvaged *b) {
    /* Compares where the finding lies and what was learned about it, so an entry reached by a seek
       has to carry the same verdict and totals as in the walk. The data is compared separately. */
    return a->kind == b->entry.kind && a->offset == b->entry.offset && a->length == b->entry.length &&
           strcmp(a->name, b->name) == 0 && a->valid == b->entry.valid &&
           a->partial == b->entry.partial && a->size == b->entry.size &&
           a->blocks == b->entry.blocks && a->checksum == b->entry.checksum &&
           a->decoded_size == b->entry.decoded_size && a->mtime == b->entry.mtime;
}

/* Salvage seeks on damaged archives: every entry the forward walk found, sought in a shuffled
   order, comes back as it was found with the same bytes, from its start and from places inside
   it (block boundaries, inside a block, the end, past it), and the walk goes on from it to the
   finding after it; the start of damage that follows an entry is no entry. On one thread and
   with threads verifying ahead; over memory and over a file. */
static void test_seek_salvaged(void) {
    enum { ENTRIES = 4 };
    static const char *names[ENTRIES] = {"A.TXT", "EMPTY", "B.TXT", "C.TXT"};
    /* Blocks of 20000 bytes at level 1: five for A.TXT, none for EMPTY, three for B.TXT and one
       for C.TXT. The damage below is placed by these block numbers. */
    static const size_t sizes[ENTRIES] = {100000, 0, 45000, 5000};
    static const uint64_t places[] = {0, 20000, 1, 39999, 40000, 61234, 99999, 5000, 100000, 7000000};
    enum damage { BYTE_IN_BLOCK, REFUSED_BLOCK, BROKEN_HEADER, BYTES_BETWEEN, LAST_BLOCK_CUT };
    /* found: what the walk finds, a letter a finding: E an entry that verifies, D one that
       does not, P a partial one, R a damaged range; a_size: the bytes A gives, where the damage
       says how many (0: not told). */
    static const struct {
        const char *label;
        enum damage damage;
        const char *found;
        size_t a_size;
    } rows[] = {
        {"a byte changed inside a coded block of A", BYTE_IN_BLOCK, "DEEE", 0},
        {"A's second block starts with codes its decoder refuses: left out", REFUSED_BLOCK, "DEEE", 80000},
        {"the header of A's third block broken: A partial", BROKEN_HEADER, "PREEE", 40000},
        {"bytes of nothing between EMPTY and B", BYTES_BETWEEN, "EEREE", 100000},
        {"the file cut inside B's last block: B partial, C lost", LAST_BLOCK_CUT, "EEPR", 100000},
    };
    static struct salvaged found[32];
    static unsigned char back[100000];
    const void *data;
    size_t size, r, k, p;
    /* Set once and carried from run to run, so each reader gets another order of seeks while the
       whole test stays repeatable. */
    unsigned seed = 12345;
    ulb_writer *writer = ulb_writer_new();
    CHECK(ulb_writer_set_level(writer, 1) == ULB_OK && ulb_writer_set_method(writer, ULB_METHOD_LZW) == ULB_OK &&
              ulb_writer_open_memory(writer) == ULB_OK,
          "a writer with fixed cuts, every block coded");
    for (k = 0; k < ENTRIES; ++k)
        CHECK(ulb_writer_begin_entry(writer, names[k], MOMENT) == ULB_OK &&
                  ulb_writer_write(writer, text + 3 * k, sizes[k]) == ULB_OK && ulb_writer_end_entry(writer) == ULB_OK,
              "an entry");
    CHECK(ulb_writer_finish(writer) == ULB_OK && ulb_writer_memory(writer, &data, &size) == ULB_OK, "finished");

    for (r = 0; r < sizeof rows / sizeof rows[0]; ++r) {
        const unsigned char *good = data;
        size_t offsets[ENTRIES], damaged_size = size, at = 4;
        unsigned char *archive = malloc(size + 100);
        char path[64];
        FILE *file;
        int threads, over_file;
        /* The entries' offsets, from the lengths of their parts. */
        for (k = 0; k < ENTRIES; ++k) {
            unsigned b = 0;
            offsets[k] = at;
            /* Steps from header to header until a length of 0, the terminator. */
            at = block_header(good, at, 0);
            while ((good[at] | good[at + 1] << 8) != 0) at = block_header(good, offsets[k], ++b);
            /* The 2 bytes of the terminator and the 12 of the trailer lead to the next entry.
               After the last one at has to equal the archive's size, or the offsets used to place
               the damage are wrong. */
            at += 2 + 12;
        }
        CHECK(archive != NULL && at == size, "the entries fill the archive");
        memcpy(archive, good, size);
        switch (rows[r].damage) {
            /* The second block's header is left alone and a byte inside its payload changes. The
               structure stays whole, so A.TXT is still a complete entry, but one that does not
               verify. */
            case BYTE_IN_BLOCK: archive[block_header(good, offsets[0], 1) + 3 + 500] ^= 0x5a; break;
            /* The refused block drops out whole: four of A.TXT's five blocks remain, hence the
               80000 bytes in the table. */
            case REFUSED_BLOCK: memset(archive + block_header(good, offsets[0], 1) + 3, 0xff, 4); break;
            /* A stored length of 0xffff breaks the chain of blocks at the third one. The two
               before it give 40000 bytes, and the rest of A.TXT becomes a damaged range until
               EMPTY is found. */
            case BROKEN_HEADER: {
                size_t header = block_header(good, offsets[0], 2);
                archive[header] = 0xff;
                archive[header + 1] = 0xff;
                break;
            }
            /* 77 bytes are pushed in before B.TXT, which moves B.TXT and C.TXT back by as much.
               The buffer was allocated with 100 spare bytes for this. */
            case BYTES_BETWEEN:
                memcpy(archive, good, offsets[2]);
                memset(archive + offsets[2], 0xff, 77);
                memcpy(archive + offsets[2] + 77, good + offsets[2], size - offsets[2]);
                damaged_size = size + 77;
                break;
            /* The file ends 100 bytes into the payload of B.TXT's third block. The length field
               keeps its old value here as in the case above: with salvage an archive is opened
               even when the field does not fit the file. */
            case LAST_BLOCK_CUT: damaged_size = block_header(good, offsets[2], 2) + 3 + 100; break;
        }
        snprintf(path, sizeof path, "/tmp/ulb-c-seek-salvage-%d.ulb", (int)getpid());
        file = fopen(path, "wb");
        CHECK(file != NULL && fwrite(archive, 1, damaged_size, file) == damaged_size && fclose(file) == 0,
              "written out");

        for (over_file = 0; over_file <= 1; ++over_file) {
            for (threads = 1; threads <= 4; threads += 3) {
                const ulb_entry *entry;
                /* 32 findings are more than any row expects. kinds has one place more for the NUL
                   that ends it. */
                size_t count = 0, i, order[32];
                char kinds[33];
                int status;
                ulb_reader *reader = ulb_reader_new();
                ulb_reader_set_threads(reader, (unsigned)threads);
                ulb_reader_set_salvage(reader, 1);
                CHECK((over_file ? ulb_reader_open_path(reader, path)
                                 : ulb_reader_open_memory(reader, archive, damaged_size)) == ULB_OK,
                      rows[r].label);
                while ((status = ulb_reader_next(reader, &entry)) == ULB_OK && count < 32) {
                    struct salvaged *got = &found[count++];
                    const void *chunk;
                    size_t length;
                    /* Taken before the data is read: with salvage the verdict and the totals are
                       already there when the entry is handed out. Later checks hold the entries
                       reached by seeks against this copy. */
                    got->entry = *entry;
                    snprintf(got->name, sizeof got->name, "%s", entry->name);
                    got->bytes = NULL;
                    got->size = 0;
                    /* One letter for each finding turns the whole walk into a string that can be
                       compared with the row's in one go. */
                    kinds[count - 1] = entry->kind != ULB_KIND_ENTRY ? 'R' : entry->partial ? 'P' : entry->valid == 1 ? 'E' : 'D';
                    if (entry->kind != ULB_KIND_ENTRY) continue;
                    /* 100000 bytes are enough for the largest entry, A.TXT; the check in the loop
                       below keeps a longer one from running over. */
                    got->bytes = malloc(100000);
                    while ((status = ulb_reader_read(reader, &chunk, &length)) == ULB_OK) {
                        CHECK(got->size + length <= 100000, "no more than the entry's bytes");
                        if (got->size + length > 100000) break;
                        memcpy(got->bytes + got->size, chunk, length);
                        got->size += length;
                    }
                    CHECK(status == ULB_END, "read to its end");
                }
                kinds[count] = '\0';
                /* Both parts count: the walk must have ended by itself and not at the limit of 32,
                   and the findings must come in the expected order. */
                CHECK(status == ULB_END && strcmp(kinds, rows[r].found) == 0, "the walk finds what the damage left");
                /* A.TXT stands first in every row, so its data is in found[0]. */
                CHECK(rows[r].a_size == 0 || found[0].size == rows[r].a_size, "A's bytes, as many as the damage left");

                for (i = 0; i < count; ++i) order[i] = i;
                /* Shuffles by swapping each place, from the last down, with one at or before it,
                   so every finding is sought exactly once. */
                for (i = count; i > 1; --i) {
                    size_t j, t;
                    seed = seed * 1103515245u + 12345u;
                    /* The upper bits are used because the low bits of such a generator repeat
                       after a few steps. */
                    j = (seed >> 16) % i;
                    t = order[i - 1];
                    order[i - 1] = order[j];
                    order[j] = t;
                }
                for (i = 0; i < count; ++i) {
                    const struct salvaged *want = &found[order[i]];
                    const ulb_entry *next;
                    if (want->entry.kind != ULB_KIND_ENTRY) {
                        /* Damage after a partial entry begins where its blocks broke, and a seek
                           there reads what stands there; elsewhere it begins at no entry. */
                        if (order[i] > 0 && found[order[i] - 1].entry.partial) continue;
                        CHECK(ulb_reader_seek_entry(reader, want->entry.offset, &entry) == ULB_E_FORMAT,
                              "no entry where damage begins");
                        continue;
                    }
                    CHECK(ulb_reader_seek_entry(reader, want->entry.offset, &entry) == ULB_OK, "sought");
                    /* Compared before any data is read: a seek with salvage decodes the entry
                       first, so the verdict has to be there at once. */
                    CHECK(same_finding(entry, want), "as the walk found it");
                    for (p = 0; p < sizeof places / sizeof places[0]; ++p) {
                        long got = read_from(reader, places[p], back, sizeof back);
                        size_t left = places[p] < want->size ? want->size - (size_t)places[p] : 0;
                        /* When nothing is left the pointer stays at the start of the buffer;
                           adding a place such as 7000000 to it would point far outside. */
                        CHECK(got == (long)left && memcmp(back, want->bytes + (left > 0 ? places[p] : 0), left) == 0,
                              "the bytes from the place to the end, as the walk read them");
                    }
                    CHECK(same_finding(entry, want), "its verdict as it was");
                    if (order[i] + 1 < count) {
                        /* The finding after it in the archive, not in the shuffled order. Damage
                           that follows has to be reported again as well. */
                        CHECK(ulb_reader_next(reader, &next) == ULB_OK && same_finding(next, &found[order[i] + 1]),
                              "the walk goes on with the finding after it");
                        /* The next one's bytes from a place inside, without seeking to it first. */
                        if (next->kind == ULB_KIND_ENTRY && found[order[i] + 1].size > 20001) {
                            /* Position 20001 lies one byte into the second block. B.TXT, when
                               whole, has 24999 bytes left from there. */
                            const struct salvaged *after = &found[order[i] + 1];
                            CHECK(read_from(reader, 20001, back, sizeof back) == (long)(after->size - 20001) &&
                                      memcmp(back, after->bytes + 20001, after->size - 20001) == 0,
                                  "an entry handed out by the walk, read from inside");
                        }
                    } else {
                        CHECK(ulb_reader_next(reader, &next) == ULB_END, "the walk ends after the last");
                    }
                }
                /* Offset 0 is the length field and damaged_size the first byte past the data, so
                   an entry can start at neither. */
                CHECK(ulb_reader_seek_entry(reader, 0, &entry) == ULB_E_FORMAT &&
                          ulb_reader_seek_entry(reader, damaged_size, &entry) == ULB_E_FORMAT,
                      "the header and the file's end are no entry");
                /* Damaged ranges have a null pointer here, which free accepts. */
                for (i = 0; i < count; ++i) free(found[i].bytes);
                ulb_reader_free(reader);
            }
        }
        unlink(path);
        free(archive);
    }

    /* A pipe is searched through a copy that keeps only what the walk may still need: no seeks. */
    {
        int ends[2];
        const ulb_entry *entry;
        ulb_reader *reader = ulb_reader_new();
        /* The whole archive is written before anyone reads, so it has to fit the pipe's buffer, 64
           KiB by default on Linux, or the write would block for ever. Closing the writing end is
           what lets the reader see the end. */
        CHECK(size < 65536 && pipe(ends) == 0 && write(ends[1], data, size) == (ssize_t)size && close(ends[1]) == 0,
              "the archive in a pipe");
        ulb_reader_set_salvage(reader, 1);
        CHECK(ulb_reader_open_fd(reader, ends[0]) == ULB_OK && ulb_reader_next(reader, &entry) == ULB_OK,
              "salvaged as it comes");
        /* Both are argument errors: what has gone through a pipe cannot be fetched again. */
        CHECK(ulb_reader_seek_data(reader, 1) == ULB_E_ARGUMENT &&
                  ulb_reader_seek_entry(reader, entry->offset, &entry) == ULB_E_ARGUMENT,
              "a stream does not seek, with salvage either");
        ulb_reader_free(reader);
        close(ends[0]);
    }
    ulb_writer_free(writer);
}

/* What a progress function hears, and what it asks. */
struct progress_log {
    /* stop_past is set by the test, 0 for never; the other fields are what note_progress records.
       The test clears the struct before each operation, because done starts again from 0. */
    unsigned calls;
    uint64_t last_done, widest_gap, stop_past;
    int decreasing;
};

static int note_progress(void *user, uint64_t done, uint64_t total) {
    struct progress_log *log = user;
    if (done < log->last_done) log->decreasing = 1;
    /* The first report is measured from 0. Should done ever fall, the unsigned difference wraps to
       a huge number, so the gap fails its check along with decreasing. */
    if (done - log->last_done > log->widest_gap) log->widest_gap = done - log->last_done;
    log->last_done = done;
    ++log->calls;
    (void)total;
    /* A result other than 0 asks the library to stop, here at the first report past the mark. */
    return log->stop_past != 0 && done > log->stop_past;
}

static int directory_is_empty(const char *path) {
    char command[256];
    /* ls -A lists hidden files too, so a temporary file under a name with a leading dot would also
       be seen. The path stands in single quotes; those made by mkdtemp contain none. */
    snprintf(command, sizeof command, "test -z \"$(ls -A '%s')\"", path);
    return system(command) == 0;
}

/* A long add_file is followed and stopped: told at least every 64 MiB, and after a stop the
   writer has failed with ULB_E_CANCELED and left nothing in the directory. A long extraction is
   stopped the same way, and no file of it stands. */
static void test_progress_and_cancel(void) {
    char dir[] = "/tmp/ulb-c-cancel-XXXXXX", big[128], archive[128];
    const uint64_t size = (uint64_t)150 << 20;
    struct progress_log log;
    ulb_writer *writer;
    ulb_reader *reader;
    const ulb_entry *entry;
    ulb_extracted result;
    int fd, out;
    CHECK(mkdtemp(dir) != NULL, "a directory");
    /* The name is the directory's with ".big" added, so the source lies beside the directory and
       not in it. The directory can then be expected to hold only what the library makes. */
    snprintf(big, sizeof big, "%s.big", dir);
    fd = open(big, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    /* Setting the size without writing gives a file that reads as zeros and hardly takes up room
       on most file systems. */
    CHECK(fd >= 0 && ftruncate(fd, (off_t)size) == 0, "a large file of zeros");
    close(fd);
    snprintf(archive, sizeof archive, "%s/big.ulb", dir);

    memset(&log, 0, sizeof log);
    writer = ulb_writer_new();
    ulb_writer_set_level(writer, 1);
    /* With stored blocks the archive is about as long as its source, so the calls that read it
       back below have 150 MiB to go through as well. */
    ulb_writer_set_method(writer, ULB_METHOD_STORED);
    CHECK(ulb_writer_set_progress_fn(writer, note_progress, &log) == ULB_OK, "a progress function");
    CHECK(ulb_writer_open_path(writer, archive, 0) == ULB_OK, "a new archive");
    CHECK(ulb_writer_add_file(writer, big, "BIG.DAT") == ULB_OK, "the file added");
    /* 150 MiB in steps of at most 64 MiB take at least three reports. */
    CHECK(log.calls >= 3 && log.widest_gap <= ((uint64_t)64 << 20) && !log.decreasing,
          "told at least every 64 MiB, going forward");
    CHECK(ulb_writer_finish(writer) == ULB_OK, "finished");
    ulb_writer_free(writer);

    memset(&log, 0, sizeof log);
    /* Since reports are at most 64 MiB apart, the first one past 70 MiB comes at 134 MiB or
       before. It is thus short of the 150 MiB, and the operation must stop in the middle. */
    log.stop_past = (uint64_t)70 << 20;
    writer = ulb_writer_new();
    ulb_writer_set_level(writer, 1);
    ulb_writer_set_method(writer, ULB_METHOD_STORED);
    ulb_writer_set_progress_fn(writer, note_progress, &log);
    CHECK(ulb_writer_open_path(writer, archive, ULB_WRITE_REPLACE) == ULB_OK, "the archive again");
    CHECK(ulb_writer_add_file(writer, big, "BIG.DAT") == ULB_E_CANCELED, "stopped by the function");
    CHECK(log.last_done > log.stop_past && log.last_done < size, "where it asked");
    /* Finishing after a stop repeats the cancellation instead of completing an archive that lacks
       part of its data. */
    CHECK(ulb_writer_finish(writer) == ULB_E_CANCELED, "the writer's last word");
    ulb_writer_free(writer);
    reader = ulb_reader_new();
    /* The archive of the first run still opens and its entry still has the full size, so the
       stopped writer did not touch the file it was to replace. */
    CHECK(ulb_reader_open_path(reader, archive) == ULB_OK && ulb_reader_next(reader, &entry) == ULB_OK &&
              ulb_reader_skip(reader) == ULB_OK && entry->size == size,
          "the archive replaced is as it was");
    ulb_reader_free(reader);

    /* A seek with salvage decodes the entry whole to prove it: a long call, followed and
       stopped as the others are. */
    for (int stop = 0; stop <= 1; ++stop) {
        memset(&log, 0, sizeof log);
        log.stop_past = stop ? (uint64_t)70 << 20 : 0;
        reader = ulb_reader_new();
        ulb_reader_set_salvage(reader, 1);
        ulb_reader_set_progress_fn(reader, note_progress, &log);
        CHECK(ulb_reader_open_path(reader, archive) == ULB_OK, "the archive, with salvage");
        if (stop) {
            /* Offset 4 is the archive's one entry, right after the length field. The seek is
               refused with the cancellation and not with a format error. */
            CHECK(ulb_reader_seek_entry(reader, 4, &entry) == ULB_E_CANCELED, "the seek stopped");
            CHECK(log.last_done > log.stop_past && log.last_done < size, "where it asked");
            CHECK(ulb_reader_next(reader, &entry) == ULB_E_CANCELED, "the reader stays stopped");
        } else {
            CHECK(ulb_reader_seek_entry(reader, 4, &entry) == ULB_OK && entry->valid == 1 && entry->size == size,
                  "the entry sought, proved");
            CHECK(log.calls >= 3 && log.widest_gap <= ((uint64_t)64 << 20) && !log.decreasing,
                  "the seek told at least every 64 MiB, going forward");
        }
        ulb_reader_free(reader);
    }

    /* An extraction stopped half way: no file stands, and the reader has stopped. */
    memset(&log, 0, sizeof log);
    log.stop_past = (uint64_t)70 << 20;
    out = open(dir, O_RDONLY | O_DIRECTORY);
    unlink(big);
    reader = ulb_reader_new();
    ulb_reader_set_progress_fn(reader, note_progress, &log);
    CHECK(ulb_reader_open_path(reader, archive) == ULB_OK && ulb_reader_next(reader, &entry) == ULB_OK,
          "the entry");
    /* An open file without a name keeps its data until it is closed. Removing it now means that
       whatever the directory holds afterwards comes from the extraction. */
    unlink(archive);  /* the reader holds it open: the directory must stay empty */
    CHECK(ulb_reader_extract(reader, out, 0, &result) == ULB_E_CANCELED, "extraction stopped");
    CHECK(ulb_reader_next(reader, &entry) == ULB_E_CANCELED, "the reader stays stopped");
    /* The extraction was past 70 MiB when it stopped, so a file had been started; neither it nor a
       temporary one may remain. */
    CHECK(directory_is_empty(dir), "no file of it is left");
    ulb_reader_free(reader);
    close(out);

    /* A salvage search over 150 MiB of zeros (an empty archive's header, then nothing) is one
       long ulb_reader_next: followed, on one thread and on several, and stopped. */
    fd = open(archive, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    /* The length field says 4, an archive of nothing but its header. The file behind it is 150 MiB
       of zeros, and salvage searches all of it in spite of the field. */
    CHECK(fd >= 0 && write(fd, "\4\0\0\0", 4) == 4 && ftruncate(fd, (off_t)size) == 0, "a disk of zeros");
    close(fd);
    for (unsigned threads = 1; threads <= 4; threads += 3) {
        for (int stop = 0; stop <= 1; ++stop) {
            memset(&log, 0, sizeof log);
            log.stop_past = stop ? (uint64_t)70 << 20 : 0;
            reader = ulb_reader_new();
            ulb_reader_set_threads(reader, threads);
            ulb_reader_set_salvage(reader, 1);
            ulb_reader_set_progress_fn(reader, note_progress, &log);
            CHECK(ulb_reader_open_path(reader, archive) == ULB_OK, "the disk, with salvage");
            if (stop) {
                /* No entry is ever found here, so the stop has to work from inside one call, with
                   1 thread and with 4. */
                CHECK(ulb_reader_next(reader, &entry) == ULB_E_CANCELED, "the search stopped");
                CHECK(log.last_done > log.stop_past && log.last_done < size, "where it asked");
                CHECK(ulb_reader_next(reader, &entry) == ULB_E_CANCELED, "the reader stays stopped");
            } else {
                /* Everything after the 4-byte header is reported as a single range, not in pieces. */
                CHECK(ulb_reader_next(reader, &entry) == ULB_OK && entry->kind == ULB_KIND_DAMAGE &&
                          entry->length == size - 4,
                      "the zeros are one damaged range");
                CHECK(log.calls >= 3 && log.widest_gap <= ((uint64_t)64 << 20) && !log.decreasing,
                      "the search told at least every 64 MiB, going forward");
            }
            ulb_reader_free(reader);
        }
    }
    unlink(archive);
    rmdir(dir);
}

/* Sources of the caller's: bytes in memory read at offsets, a descriptor read with pread, and
   a stream that hands out a few bytes a call. */
struct memory_io {
    const unsigned char *bytes;
    size_t size;
    size_t step; /* a stream's most bytes a call */
    size_t at;   /* a stream's position */
};

static int64_t memory_read_at(void *user, uint64_t offset, void *buffer, size_t size) {
    const struct memory_io *io = user;
    size_t count;
    /* 0 is the answer at or past the end, and it keeps the subtraction below from wrapping. */
    if (offset >= io->size) return 0;
    /* Near the end fewer bytes are given than were asked for: with 100 bytes, 20 asked for at
       offset 90 give 10. */
    count = io->size - (size_t)offset < size ? io->size - (size_t)offset : size;
    memcpy(buffer, io->bytes + offset, count);
    return (int64_t)count;
}

static int64_t memory_read(void *user, void *buffer, size_t size) {
    struct memory_io *io = user;
    /* At most step bytes are given, whatever was asked for, so the reader has to put its data
       together from many short reads. */
    size_t count = size < io->step ? size : io->step;
    int64_t got = memory_read_at(io, io->at, buffer, count);
    /* The position moves by what was really read, and stays where it is at the end. */
    if (got > 0) io->at += (size_t)got;
    return got;
}

static int64_t descriptor_read_at(void *user, uint64_t offset, void *buffer, size_t size) {
    /* pread takes the offset as an argument and leaves the descriptor's position alone, which is
       why several threads can share one descriptor. On failure it gives -1 and sets errno, as the
       reader expects. */
    return (int64_t)pread(*(const int *)user, buffer, size, (off_t)offset);
}

/* The first half reads; from there on every read fails. */
static int64_t failing_read_at(void *user, uint64_t offset, void *buffer, size_t size) {
    const struct memory_io *io = user;
    size_t half = io->size / 2;
    /* errno is set before the -1, as the reader passes it on as the fault's system_error. */
    if (offset >= half) {
        errno = EIO;
        return -1;
    }
    /* A read that crosses the middle is cut short there, so no byte of the second half is ever
       given: with 100 bytes, 20 asked for at offset 40 give 10. */
    return memory_read_at(user, offset, buffer, half - (size_t)offset < size ? half - (size_t)offset : size);
}

/* What one thread is given, and where it leaves its results. The main thread reads entries and
   total only after joining it. */
struct shared_read {
    const ulb_io *io;
    unsigned threads;
    int entries;
    size_t total;
};

static void *read_through(void *argument) {
    struct shared_read *job = argument;
    const size_t capacity = sizeof text + 2000;
    /* Each thread has a buffer and a reader of its own; only the io and the archive behind it are
       shared, and neither is written to. */
    unsigned char *mine = malloc(capacity);
    ulb_reader *reader = ulb_reader_new();
    ulb_reader_set_threads(reader, job->threads);
    if (mine != NULL && ulb_reader_open_io(reader, job->io) == ULB_OK)
        job->entries = read_all(reader, mine, capacity, &job->total);
    ulb_reader_free(reader);
    free(mine);
    return NULL;
}

/* An archive written through functions into memory. */
struct memory_out {
    unsigned char *bytes;
    size_t capacity, high;
    int finished, ok, fail_at_write;
    unsigned writes;
};

static int memory_write_at(void *user, uint64_t offset, const void *data, size_t size) {
    struct memory_out *out = user;
    /* Writes are counted from 1, so a fail_at_write of 0 never matches and means that all writes
       succeed. */
    if (++out->writes == (unsigned)out->fail_at_write) {
        errno = ENOSPC;
        return -1;
    }
    /* A write past the buffer is refused whole, before anything is copied. */
    if (offset + size > out->capacity) {
        errno = EFBIG;
        return -1;
    }
    memcpy(out->bytes + offset, data, size);
    /* The writer goes back to fill in the length at the start, so the last write need not be the
       furthest. The highest end reached is the archive's size. */
    if (offset + size > out->high) out->high = (size_t)(offset + size);
    return 0;
}

static int memory_finish(void *user, int ok) {
    struct memory_out *out = user;
    /* Counted, not just noted, so that a second call would show. */
    ++out->finished;
    out->ok = ok;
    return 0;
}

static void test_callbacks(void) {
    const void *data;
    size_t size, total;
    static unsigned char back[sizeof text + 2000], made[sizeof text + 2000];
    ulb_writer *writer = write_sample(6, 1, &data, &size);
    struct memory_io memory;
    ulb_io io;
    ulb_io_out out;
    struct memory_out sink;
    ulb_reader *reader;
    pthread_t threads[4];
    struct shared_read jobs[4];
    char path[64];
    unsigned t;
    int fd, salvage;

    memset(&io, 0, sizeof io);
    memset(&out, 0, sizeof out);
    memory.bytes = data;
    memory.size = size;
    /* Only memory_read looks at step and at; the reads by offset below ignore them. */
    memory.step = 7;
    memory.at = 0;
    io.user = &memory;
    io.read_at = memory_read_at;
    io.read = NULL;
    io.size = (int64_t)size;
    for (salvage = 0; salvage <= 1; ++salvage) {
        /* Salvage off and on, each with 1 and 4 threads. memory_read_at only reads its struct, so
           calls from several threads do not disturb each other. */
        for (t = 1; t <= 4; t += 3) {
            reader = ulb_reader_new();
            ulb_reader_set_threads(reader, t);
            ulb_reader_set_salvage(reader, salvage);
            CHECK(ulb_reader_open_io(reader, &io) == ULB_OK, "opened through read_at");
            CHECK(read_all(reader, back, sizeof back, &total) == 3 && total == sizeof text + 1000 &&
                      memcmp(back, text, sizeof text) == 0,
                  "every entry, as from memory");
            ulb_reader_free(reader);
        }
    }
    /* One byte more than the length field says is enough for a refusal when the archive is opened. */
    io.size = (int64_t)size + 1;
    reader = ulb_reader_new();
    CHECK(ulb_reader_open_io(reader, &io) == ULB_E_LENGTH, "the length field is held to the size");
    ulb_reader_free(reader);

    /* A stream, a few bytes a call. */
    io.read_at = NULL;
    io.read = memory_read;
    /* A stream has no known size, which -1 stands for, and no read_at. The reader has to get by
       with reading forward. */
    io.size = -1;
    reader = ulb_reader_new();
    CHECK(ulb_reader_open_io(reader, &io) == ULB_OK, "opened as a stream");
    CHECK(read_all(reader, back, sizeof back, &total) == 3 && total == sizeof text + 1000, "read through");
    CHECK(ulb_reader_seek_data(reader, 0) == ULB_E_ARGUMENT, "a stream does not seek");
    ulb_reader_free(reader);
    /* The stream was read to its end, and its position is kept in memory, not in the reader.
       Without this a new reader would start at the end. */
    memory.at = 0;
    reader = ulb_reader_new();
    ulb_reader_set_salvage(reader, 1);
    /* A descriptor on a pipe can be salvaged, as test_seek_salvaged shows; a stream given as a
       function cannot. */
    CHECK(ulb_reader_open_io(reader, &io) == ULB_E_ARGUMENT, "salvage of such a stream: refused");
    ulb_reader_free(reader);

    /* A read that fails is the reader's ULB_E_READ, with the function's errno. */
    io.read_at = failing_read_at;
    io.read = NULL;
    io.size = (int64_t)size;
    reader = ulb_reader_new();
    CHECK(ulb_reader_open_io(reader, &io) == ULB_OK, "the header reads");
    /* Opening succeeded because the length field lies in the half that can be read. read_all gives
       -1 for any failure, so the fault is what shows that it was this one. */
    CHECK(read_all(reader, back, sizeof back, &total) == -1 &&
              ulb_reader_fault(reader)->status == ULB_E_READ && ulb_reader_fault(reader)->system_error == EIO,
          "then a read fails, and says why");
    ulb_reader_free(reader);

    /* Several readers on threads share one io over a descriptor, each at its own place. */
    snprintf(path, sizeof path, "/tmp/ulb-c-io-%d.ulb", (int)getpid());
    fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    CHECK(fd >= 0 && write(fd, data, size) == (ssize_t)size, "the archive in a file");
    /* The same struct now leads to the descriptor. Its size is still the archive's from above and
       read is still null. */
    io.user = &fd;
    io.read_at = descriptor_read_at;
    for (t = 0; t < 4; ++t) {
        jobs[t].io = &io;
        /* Readers that decode on one thread and readers with 3 run side by side. */
        jobs[t].threads = t % 2 == 0 ? 1 : 3;
        /* read_all never gives -2, so this value left after the join means that the thread had no
           memory or could not open the archive. */
        jobs[t].entries = -2;
        CHECK(pthread_create(&threads[t], NULL, read_through, &jobs[t]) == 0, "a thread");
    }
    for (t = 0; t < 4; ++t) {
        pthread_join(threads[t], NULL);
        CHECK(jobs[t].entries == 3 && jobs[t].total == sizeof text + 1000, "each reader read it all");
    }
    close(fd);
    unlink(path);

    /* Written through functions: the same bytes as into memory, finished once, with ok. */
    memset(&sink, 0, sizeof sink);
    sink.bytes = made;
    sink.capacity = sizeof made;
    out.user = &sink;
    out.write_at = memory_write_at;
    out.finish = memory_finish;
    {
        ulb_writer *again = ulb_writer_new();
        CHECK(ulb_writer_open_io(again, &out) == ULB_OK, "opened into functions");
        CHECK(ulb_writer_begin_entry(again, "TEXT.TXT", MOMENT) == ULB_OK &&
                  ulb_writer_write(again, text, sizeof text) == ULB_OK && ulb_writer_end_entry(again) == ULB_OK,
              "an entry");
        /* finish is called once, with ok set, before ulb_writer_finish returns. */
        CHECK(ulb_writer_finish(again) == ULB_OK && sink.finished == 1 && sink.ok == 1, "finished, once, ok");
        ulb_writer_free(again);
        CHECK(sink.finished == 1, "freeing a finished writer says nothing more");
        reader = ulb_reader_new();
        /* The buffer is larger than the archive. high tells how many of its bytes belong to it,
           and the length field has to agree for the open to succeed. */
        CHECK(ulb_reader_open_memory(reader, made, sink.high) == ULB_OK &&
                  read_all(reader, back, sizeof back, &total) == 1 && total == sizeof text,
              "what it took is the archive");
        ulb_reader_free(reader);

        /* A new start for the sink: count, verdict and mark all begin at 0. The buffer keeps its
           old bytes, which do not matter, as only the calls to finish are looked at from here on. */
        memset(&sink, 0, sizeof sink);
        sink.bytes = made;
        sink.capacity = sizeof made;
        again = ulb_writer_new();
        CHECK(ulb_writer_open_io(again, &out) == ULB_OK && ulb_writer_begin_entry(again, "X", MOMENT) == ULB_OK,
              "another");
        ulb_writer_free(again);
        CHECK(sink.finished == 1 && sink.ok == 0, "freed unfinished: told to drop it");

        memset(&sink, 0, sizeof sink);
        sink.bytes = made;
        sink.capacity = sizeof made;
        /* The second write fails, not the first, so the failure comes after part of the output has
           been accepted. */
        sink.fail_at_write = 2;
        again = ulb_writer_new();
        CHECK(ulb_writer_open_io(again, &out) == ULB_OK && ulb_writer_begin_entry(again, "X", MOMENT) == ULB_OK &&
                  ulb_writer_write(again, text, sizeof text) == ULB_OK && ulb_writer_end_entry(again) == ULB_OK,
              "an entry");
        /* The calls for the entry still succeeded, so the failure is first told here, with the
           errno that memory_write_at had set. */
        CHECK(ulb_writer_finish(again) == ULB_E_WRITE && ulb_writer_fault(again)->system_error == ENOSPC,
              "a write that fails: ULB_E_WRITE with its reason");
        CHECK(sink.finished == 1 && sink.ok == 0, "and told to drop it");
        ulb_writer_free(again);
    }
    ulb_writer_free(writer);
}

/* The name an entry's file takes: the last component, controls made '_', none for "." or "..";
   cut before a character that does not fit, with the whole length told. */
/* Reads at offsets that count the bytes they were asked for. */
struct counted_io {
    struct memory_io memory;
    uint64_t asked;
};

static int64_t counted_read_at(void *user, uint64_t offset, void *buffer, size_t size) {
    struct counted_io *io = user;
    /* Adds what was asked for, not what was given, so a large read near the end counts in full. */
    io->asked += size;
    return memory_read_at(&io->memory, offset, buffer, size);
}

/* A listing needs only the headers: over entries of large blocks it asks for about their bytes,
   not the payloads' (a buffer's worth at the start aside), and still sees every entry whole. */
static void test_listing_reads_headers(void) {
    enum { ENTRIES = 3, BLOCKS = 40 };
    /* One length at the limit and one below half of it, so that skipping is shown to save reads
       for blocks of different sizes. */
    static const size_t lengths[] = {ULB_MAX_BLOCK_LENGTH, 9000};
    /* each entry a name, its blocks, a terminator and a trailer */
    const size_t capacity =
        4 + ENTRIES * (1 + ULB_MAX_NAME_LENGTH + 14 + BLOCKS * (3 + ULB_MAX_BLOCK_LENGTH));
    /* Allocated once for the larger of the two lengths; the archive with shorter blocks is built
       over the same memory. */
    unsigned char *archive = malloc(capacity);
    unsigned char *payload = malloc(ULB_MAX_BLOCK_LENGTH);
    struct counted_io counted;
    const ulb_entry *entry;
    ulb_io io;
    size_t k, size;
    unsigned e, b, listed;
    char name[8];
    CHECK(archive != NULL && payload != NULL, "memory");
    if (archive == NULL || payload == NULL) return;
    for (k = 0; k < ULB_MAX_BLOCK_LENGTH; ++k) payload[k] = (unsigned char)(k * 7);
    for (k = 0; k < sizeof lengths / sizeof lengths[0]; ++k) {
        size = 4;
        for (e = 0; e < ENTRIES; ++e) {
            uint32_t sum = 0;
            /* Every name has 4 characters, so each takes 5 bytes with its length. The offsets of
               the cuts below count on that. */
            snprintf(name, sizeof name, "big%u", e);
            size += put_name(archive + size, name);
            for (b = 0; b < BLOCKS; ++b) {
                size += put_block(archive + size, 0, payload, lengths[k]);
                /* The same payload is summed again for each block, and the 32-bit total is free to
                   wrap, as an unsigned sum does. */
                sum += block_checksum(payload, lengths[k]);
            }
            size += put_end(archive + size, (uint32_t)(BLOCKS * lengths[k]), sum);
        }
        put_le32(archive, (uint32_t)size);
        memset(&counted, 0, sizeof counted);
        counted.memory.bytes = archive;
        counted.memory.size = size;
        memset(&io, 0, sizeof io);
        io.user = &counted;
        io.read_at = counted_read_at;
        io.size = (int64_t)size;
        {
            ulb_reader *reader = ulb_reader_new();
            int status;
            listed = 0;
            CHECK(ulb_reader_open_io(reader, &io) == ULB_OK, "opened through read_at");
            /* Walks as a listing does, skipping each entry's data. The fields are read after the
               skip, since the block count, the stored total and the size are known only then;
               stored counts payloads without their headers. */
            while ((status = ulb_reader_next(reader, &entry)) == ULB_OK)
                if (ulb_reader_skip(reader) == ULB_OK && entry->blocks == BLOCKS &&
                    entry->stored == BLOCKS * lengths[k] && entry->size == BLOCKS * lengths[k])
                    ++listed;
            CHECK(listed == ENTRIES && status == ULB_END, "every entry listed whole, to the end");
            ulb_reader_free(reader);
        }
        if (counted.asked > 16384 + 128 * (ENTRIES + ENTRIES * BLOCKS))
            fprintf(stderr, "listing %zu-byte blocks asked for %llu of %zu bytes\n", lengths[k],
                    (unsigned long long)counted.asked, size);
        /* The bound is 16384 + 128 * 123 = 32128 bytes: one buffer, and 128 for each entry and
           block. With blocks of 20000 bytes the archive has 2400421 bytes, so a reader that
           fetched payloads would be far above it. */
        CHECK(counted.asked <= 16384 + 128 * (ENTRIES + ENTRIES * BLOCKS),
              "a listing reads the headers, not the payloads");

        /* Cut short past skipped payloads, inside a block header or a trailer: the listing
           stops there and says where the structure starts. */
        {
            /* The second entry's offset: the length field, the first name with its length byte, 40
               blocks with their headers, then the terminator and the trailer. For blocks of 20000
               bytes that is 800143. */
            const size_t second = 4 + 5 + BLOCKS * (3 + lengths[k]) + 14;
            /* The header of the second entry's sixth block, which lies past five payloads that the
               listing has skipped. */
            const size_t header = second + 5 + 5 * (3 + lengths[k]);
            const size_t trailer = second + 5 + BLOCKS * (3 + lengths[k]) + 2;
            /* Each pair is where the archive ends and where the fault must point. The first leaves
               1 of a header's 3 bytes, the second 5 of a trailer's 12. */
            const size_t cuts[][2] = {{header + 1, header}, {trailer + 5, trailer}};
            size_t c;
            for (c = 0; c < 2; ++c) {
                ulb_reader *reader = ulb_reader_new();
                /* The length field is set to the cut so that opening accepts it. The bytes behind
                   the cut stay in memory, and the smaller sizes given to the io are what hides
                   them, so the next cut can use the same archive. */
                put_le32(archive, (uint32_t)cuts[c][0]);
                counted.memory.size = cuts[c][0];
                io.size = (int64_t)cuts[c][0];
                CHECK(ulb_reader_open_io(reader, &io) == ULB_OK, "the cut archive opens");
                CHECK(ulb_reader_next(reader, &entry) == ULB_OK && ulb_reader_skip(reader) == ULB_OK,
                      "the first entry is whole");
                CHECK(ulb_reader_next(reader, &entry) == ULB_OK &&
                          ulb_reader_skip(reader) == ULB_E_TRUNCATED &&
                          ulb_reader_fault(reader)->offset == cuts[c][1],
                      "the second is cut short where the structure starts");
                ulb_reader_free(reader);
            }
        }
    }
    free(payload);
    free(archive);
}

static void test_file_names(void) {
    static const struct {
        const char *stored;
        unsigned flags;
        const char *file;
    } rows[] = {
        {"SUB\\X.TXT", 0, "X.TXT"},          {"C:Y.TXT", 0, "Y.TXT"},
        {"a/b/Z", 0, "Z"},                     {"..", 0, ""},
        {"A\\..", 0, ""},                     {"D:", 0, ""},
        {"\x1b[31mRED", 0, "_[31mRED"},       {"NL\nX\x7f", ULB_EXTRACT_RAW_NAMES, "NL_X_"},
        {"CAF\x82.TXT", 0, "CAF\xc3\xa9.TXT"}, {"CAF\x82.TXT", ULB_EXTRACT_RAW_NAMES, "CAF\x82.TXT"},
    };
    /* The rows take three steps together: everything up to the last '\\', '/' or ':' goes, a rest
       of "." or ".." gives no name, and controls turn into '_'. The byte 0x82 becomes the two
       bytes of an e with acute accent, unless raw names are asked for. */
    size_t i;
    char name[64];
    ulb_entry entry;
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        /* Clearing the entry first leaves NULs behind the raw name, whatever the row before had
           put there. */
        memset(&entry, 0, sizeof entry);
        entry.raw_name_length = (unsigned)strlen(rows[i].stored);
        memcpy(entry.raw_name, rows[i].stored, entry.raw_name_length);
        /* The result is the length without the NUL, so a refused name gives 0 and an empty string. */
        CHECK(ulb_entry_file_name(name, sizeof name, &entry, rows[i].flags) == strlen(rows[i].file) &&
                  strcmp(name, rows[i].file) == 0,
              rows[i].file);
    }
    memset(&entry, 0, sizeof entry);
    entry.raw_name_length = 8;
    memcpy(entry.raw_name, "CAF\x82.TXT", 8);
    /* "CAF" and the two bytes of the accented letter would need 6 bytes with the NUL. Only 5 are
       there, so the letter goes as a whole and "CAF" is left, while the result still tells the
       full length of 9. */
    CHECK(ulb_entry_file_name(name, 5, &entry, 0) == 9 && strcmp(name, "CAF") == 0,
          "a character that does not fit is left out whole");
}

static void test_names(void) {
    char utf8[64];
    uint8_t stored[ULB_MAX_NAME_LENGTH], key[4];
    size_t length;
    int renamed;
    ulb_names *names = ulb_names_new(ULB_NAMES_DOS);
    /* Four bytes become five because the accented letter takes two in UTF-8. */
    CHECK(ulb_name_to_utf8(utf8, sizeof utf8, "caf\x82", 4) == 5 && strcmp(utf8, "caf\xc3\xa9") == 0,
          "code page 437 as UTF-8");
    CHECK(ulb_name_from_utf8("caf\xc3\xa9", stored, &length) == ULB_OK && length == 4 &&
              stored[3] == 0x82,
          "and back");
    /* The escape byte turns into the four characters \\x1b and the other four stay as they are,
       hence 8. */
    CHECK(ulb_shown_text(utf8, sizeof utf8, "a\x1b[2J", 5) == 8 && strcmp(utf8, "a\\x1b[2J") == 0,
          "controls shown escaped");
    {
        static const struct {
            const char *text;
            size_t capacity;
            const char *shown;
        } marked[] = {
            {"a\x1b[2J", 64, "a?[2J"},                 {"C1 \xc2\x9b as UTF-8", 64, "C1 ?? as UTF-8"},
            {"lone \x9b", 64, "lone ?"},               {"caf\xc3\xa9 kept", 64, "caf\xc3\xa9 kept"},
            {"\xe2\x80\xae reversed", 64, "??? reversed"}, {"caf\xc3\xa9", 5, "caf"},
        };
        size_t i;
        /* Each byte that is not shown gives one '?', so the result is as long as the text: two for
           the control written as C2 9B, three for the mark that reverses direction. With room for
           5 bytes only "caf" fits, and the full length is still returned. */
        for (i = 0; i < sizeof marked / sizeof marked[0]; ++i)
            CHECK(ulb_shown_text_marked(utf8, marked[i].capacity, marked[i].text, strlen(marked[i].text)) ==
                          strlen(marked[i].text) &&
                      strcmp(utf8, marked[i].shown) == 0,
                  marked[i].shown);
    }
    /* The star has to get past the first dot to match here. The extractor's match_name stops at
       the first occurrence and would say no to the same pair. */
    CHECK(ulb_match("*.TXT", "read.me.txt") && !ulb_match("?.txt", "ab.txt"), "patterns");
    CHECK(ulb_names_equal("readme.txt", "README.TXT") && !ulb_names_equal("a", "b"), "case");
    ulb_name_key("ab\x82x", 4, key);
    /* The accented letter is folded as well, from 0x82 to its capital 0x90 in code page 437;
       folding A to Z alone would leave it unchanged. */
    CHECK(memcmp(key, "AB\x90X", 4) == 0, "the key folds as DOS folds");
    /* Six letters without the spaces, "~1" and the first three of the ending make the 12 bytes.
       stored has no NUL, so it is compared by length. */
    CHECK(ulb_names_make(names, "long file name.text", stored, &length, &renamed) == ULB_OK &&
              length == 12 && memcmp(stored, "LONGFI~1.TEX", 12) == 0 && renamed,
          "a DOS name");
    /* "texture" is cut to the same three letters as "text", so the two long names differ but their
       short forms would not. names remembers what it gave out before. */
    CHECK(ulb_names_make(names, "long file name.texture", stored, &length, &renamed) == ULB_OK &&
              memcmp(stored, "LONGFI~2.TEX", 12) == 0,
          "the next number for a clash");
    CHECK(ulb_names_taken(names, "longfi~1.tex", 12), "taken without regard to case");
    ulb_names_free(names);
    CHECK(ulb_dos_is_valid(0x22210840u) == 1, "1997-01-01 01:02:00 is real");
    CHECK(ulb_dos_is_valid(0) == 0, "month 0 is not");
    /* Works in whatever zone the test runs, since both directions use the same one. */
    CHECK(ulb_dos_to_time(ulb_time_to_dos(MOMENT)) == MOMENT, "a moment with even seconds round trips");
}

/* A program that obtains its memory at start-up lends it: the reader decodes there (a chunk of a
   coded block is handed out of the lent out_block) and reads what it reads without it. */
static void test_lent_memory(void) {
    /* Static, so these blocks outlive the readers that borrow them. Two readers use them here, one
       after the other, never at the same time. */
    static unsigned char in_block[ULB_DECODER_BLOCK_SIZE], out_block[ULB_DECODER_BLOCK_SIZE];
    static unsigned char dictionary[ULB_DECODER_DICTIONARY_SIZE];
    static unsigned char back[400000];
    const void *data;
    size_t size, total = 0;
    const ulb_entry *entry;
    const void *chunk;
    size_t chunk_size;
    ulb_writer *writer = write_sample(6, 1, &data, &size);
    ulb_reader *reader = ulb_reader_new();
    /* The dictionary and one block are given and the other is missing; the refusal leaves the
       reader as it was, and the next call can lend all three. */
    CHECK(ulb_reader_set_decoder_memory(reader, in_block, NULL, dictionary) == ULB_E_ARGUMENT,
          "every part is needed");
    CHECK(ulb_reader_set_decoder_memory(reader, in_block, out_block, dictionary) == ULB_OK,
          "memory lent");
    CHECK(ulb_reader_set_classic_blocks(reader, 1) == ULB_OK, "the classic block rule");
    CHECK(ulb_reader_open_memory(reader, data, size) == ULB_OK, "the archive opens");
    CHECK(ulb_reader_set_decoder_memory(reader, in_block, out_block, dictionary) == ULB_E_ARGUMENT &&
              ulb_reader_set_classic_blocks(reader, 0) == ULB_E_ARGUMENT,
          "both are set before opening");
    CHECK(ulb_reader_next(reader, &entry) == ULB_OK && ulb_reader_read(reader, &chunk, &chunk_size) == ULB_OK,
          "the first chunk");
    /* The first chunk belongs to TEXT.TXT, whose blocks are coded. It has to lie entirely inside
       out_block, which shows that the reader did not decode into memory of its own. */
    CHECK((const unsigned char *)chunk >= out_block &&
              (const unsigned char *)chunk + chunk_size <= out_block + sizeof out_block,
          "decoded in the memory lent");
    /* Freed in the middle of an entry. The memory lent is still the caller's and is lent to the
       next reader at once. */
    ulb_reader_free(reader);
    reader = ulb_reader_new();
    CHECK(ulb_reader_set_decoder_memory(reader, in_block, out_block, dictionary) == ULB_OK &&
              ulb_reader_open_memory(reader, data, size) == ULB_OK,
          "opened again");
    CHECK(read_all(reader, back, sizeof back, &total) == 3 && total == sizeof text + 1000 &&
              memcmp(back, text, sizeof text) == 0,
          "every byte read back through the memory lent");
    ulb_reader_free(reader);
    ulb_writer_free(writer);
}

static void test_scan(void) {
    const void *data;
    size_t size;
    ulb_writer *writer = write_sample(6, 1, &data, &size);
    /* The image is 777 bytes of noise, the archive, 100 zeros and the archive again, so the two
       copies begin at 777 and at 877 + size. */
    const size_t before = 777, between = 100;
    size_t image_size = before + size + between + size;
    unsigned char *image = calloc(image_size, 1);
    uint32_t seed = 12345;
    ulb_scanned found;
    /* Hides the array of the same name that the other tests share; this test uses and removes a
       directory of its own. */
    char directory[64], path[128];
    unsigned char *back = malloc(sizeof text + 1000);
    int fd;
    size_t i;
    CHECK(image != NULL, "memory for an image");
    for (i = 0; i < before; ++i) {
        /* The seed is fixed, so the noise is the same in every run and a failure can be repeated.
           The top byte is taken because the low bits of this generator vary least. */
        seed = seed * 1103515245u + 12345u;
        image[i] = (unsigned char)(seed >> 24);
    }
    memcpy(image + before, data, size);
    memcpy(image + before + size + between, data, size);

    ulb_reader *reader = ulb_reader_new();
    CHECK(ulb_reader_open_memory(reader, data, size) == ULB_OK, "a plain reader opens");
    /* The reader was opened without salvage, and the plain archive would have been there to find:
       what is refused is the missing setting. */
    CHECK(ulb_reader_scan(reader, &found) == ULB_E_ARGUMENT, "scanning wants salvage");
    ulb_reader_free(reader);

    reader = ulb_reader_new();
    ulb_reader_set_salvage(reader, 1);
    CHECK(ulb_reader_open_memory(reader, image, image_size) == ULB_OK, "the image opens");
    /* The length found is checked twice: length is the range that the scan worked out and
       archive_length what the header says. They agree for an archive that is whole. */
    CHECK(ulb_reader_scan(reader, &found) == ULB_OK && found.offset == before && found.header == 1 &&
              found.length == size && found.archive_length == size && found.entries == 3 &&
              found.damaged == 0 && found.whole == 1,
          "the first archive, after random bytes");
    strcpy(directory, "/tmp/ulb-c-scan-XXXXXX");
    CHECK(mkdtemp(directory) != NULL, "a directory");
    fd = open(directory, O_RDONLY | O_DIRECTORY);
    CHECK(ulb_reader_save_range(reader, fd, "a/b.ulb", found.offset, found.length, 0) == ULB_E_ARGUMENT,
          "one name component only");
    /* A length of image_size from offset 777 would end 777 bytes past the image. Nothing may be
       made on this refusal, or the next call would find a file at the name. */
    CHECK(ulb_reader_save_range(reader, fd, "first.ulb", found.offset, image_size, 0) == ULB_E_ARGUMENT,
          "no bytes past the end");
    CHECK(ulb_reader_save_range(reader, fd, "first.ulb", found.offset, found.length, 0) == ULB_OK,
          "its bytes saved");
    CHECK(ulb_reader_save_range(reader, fd, "first.ulb", found.offset, found.length, 0) == ULB_E_EXISTS,
          "a file at the name is kept");
    /* The scan goes on behind the first archive, although ranges were saved from the same reader
       in between. */
    CHECK(ulb_reader_scan(reader, &found) == ULB_OK && found.offset == before + size + between &&
              found.whole == 1,
          "the second, after zeros");
    CHECK(ulb_reader_scan(reader, &found) == ULB_END, "no more");
    ulb_reader_free(reader);

    snprintf(path, sizeof path, "%s/first.ulb", directory);
    reader = ulb_reader_new();
    CHECK(ulb_reader_open_path(reader, path) == ULB_OK, "the saved archive opens as one");
    /* back holds exactly the 301000 bytes expected, so a single byte more makes read_all fail. i
       only takes the total here. */
    CHECK(read_all(reader, back, sizeof text + 1000, &i) == 3, "with its three entries");
    ulb_reader_free(reader);
    unlink(path);
    close(fd);
    rmdir(directory);
    free(image);
    free(back);
    ulb_writer_free(writer);
}

int main(void) {
    /* Has to come first: the tests write and compare text, which is all zeros until then. The
       tests themselves do not depend on each other's results. */
    fill_text();
    test_version();
    test_status_strings();
    test_round_trip();
    test_entry_fields();
    test_name_refusals();
    test_reader_errors();
    test_chunks();
    test_filter();
    test_extract();
    test_extract_on_threads();
    test_current_directory();
    test_copy_and_paths();
    test_descriptor_at_an_offset();
    test_seek();
    test_seek_salvaged();
    test_progress_and_cancel();
    test_callbacks();
    test_listing_reads_headers();
    test_file_names();
    test_names();
    test_lent_memory();
    test_scan();
    /* Every test has run by now, so the number covers the whole program, and any failure makes the
       exit status 1. */
    if (failures > 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
