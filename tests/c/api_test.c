/* The public interface as a C program sees it: compiled as C99, linked with the shared library,
   given only <ulb.h>. Each check names what it shows; the first failure ends the run. */
#define _POSIX_C_SOURCE 200809L
#include <ulb.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int failures = 0;

#define CHECK(condition, what)                                                         \
    do {                                                                               \
        if (!(condition)) {                                                            \
            fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, what, #condition); \
            ++failures;                                                                \
        }                                                                              \
    } while (0)

/* 2001-02-03 04:05:06 UTC, a moment with an even second in any zone of whole minutes. */
static const time_t MOMENT = 981173106;

static unsigned char text[300000];

static void fill_text(void) {
    static const char *words[] = {"archive ", "block ", "entry ", "trailer ", "name ", "DOS "};
    size_t at = 0, i = 0;
    while (at < sizeof text) {
        const char *word = words[(i * 7 + i / 3) % 6];
        size_t n = strlen(word);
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
    for (i = 0; i < sizeof bytes; ++i) bytes[i] = (unsigned char)(i * 37 + 11);
    CHECK(writer != NULL, "a writer is made");
    CHECK(ulb_writer_set_level(writer, level) == ULB_OK, "every level is taken");
    CHECK(ulb_writer_set_threads(writer, threads) == ULB_OK, "threads are set before opening");
    CHECK(ulb_writer_open_memory(writer) == ULB_OK, "a writer opens into memory");
    CHECK(ulb_writer_set_level(writer, level) == ULB_E_ARGUMENT, "settings come before opening");
    CHECK(ulb_writer_begin_entry(writer, "TEXT.TXT", MOMENT) == ULB_OK, "an entry begins");
    /* Any amount at a time. */
    CHECK(ulb_writer_write(writer, text, 7) == ULB_OK, "a few bytes");
    CHECK(ulb_writer_write(writer, text + 7, sizeof text - 7) == ULB_OK, "the rest");
    CHECK(ulb_writer_end_entry(writer) == ULB_OK, "the entry ends");
    CHECK(ulb_writer_begin_entry(writer, "EMPTY", MOMENT) == ULB_OK, "an empty entry");
    CHECK(ulb_writer_end_entry(writer) == ULB_OK, "it ends with no bytes");
    CHECK(ulb_writer_begin_entry(writer, "BIN.DAT", MOMENT + 2) == ULB_OK, "a third entry");
    CHECK(ulb_writer_write(writer, bytes, sizeof bytes) == ULB_OK, "its bytes");
    CHECK(ulb_writer_end_entry(writer) == ULB_OK, "it ends");
    CHECK(ulb_writer_finish(writer) == ULB_OK, "the archive is finished");
    CHECK(ulb_writer_memory(writer, data, size) == ULB_OK, "its bytes are the writer's");
    return writer;
}

/* Reads every entry's bytes into one buffer; returns the number of entries, -1 on a failure. */
static int read_all(ulb_reader *reader, unsigned char *out, size_t capacity, size_t *total) {
    const ulb_entry *entry;
    int entries = 0, status;
    *total = 0;
    while ((status = ulb_reader_next(reader, &entry)) == ULB_OK) {
        const void *data;
        size_t size;
        while ((status = ulb_reader_read(reader, &data, &size)) == ULB_OK) {
            if (*total + size > capacity) return -1;
            memcpy(out + *total, data, size);
            *total += size;
        }
        if (status != ULB_END || entry->valid != 1) return -1;
        ++entries;
    }
    return status == ULB_END ? entries : -1;
}

static void test_version(void) {
    CHECK(ulb_version_number() == ULB_VERSION_NUMBER, "the header and the library agree");
    CHECK(ULB_VERSION_NUMBER == 10000, "version 1.0.0");
    CHECK(strcmp(ulb_version_string(), "1.0.0") == 0, "the version as text");
    CHECK(ulb_processors() >= 1, "at least one processor");
}

static void test_status_strings(void) {
    int status;
    for (status = ULB_E_LINKED; status <= ULB_END; ++status) {
        const char *words = ulb_status_string(status);
        CHECK(words != NULL && words[0] != '\0', "every status has words");
        CHECK(strcmp(words, "unknown status") != 0, "every status is known");
    }
    CHECK(strcmp(ulb_status_string(-999), "unknown status") == 0, "an unknown one says so");
}

static void test_round_trip(void) {
    static unsigned char back[400000];
    int level;
    unsigned threads[] = {1, 4, 0};
    size_t t;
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
            CHECK(memcmp(back, text, sizeof text) == 0, "the text as it was written");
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
    localtime_r(&moment, &local);
    CHECK(ulb_reader_open_memory(reader, data, size) == ULB_OK, "opens");
    CHECK(ulb_reader_next(reader, &entry) == ULB_OK, "the first entry");
    CHECK(entry->kind == ULB_KIND_ENTRY && entry->offset == 4, "it starts after the header");
    CHECK(strcmp(entry->name, "TEXT.TXT") == 0 && entry->raw_name_length == 8, "its name");
    CHECK(entry->selected == 1 && entry->valid == -1, "nothing is known of its data yet");
    CHECK(ulb_reader_skip(reader) == ULB_OK, "listing skips the data");
    CHECK(entry->size == sizeof text && entry->valid == -1, "the trailer's size, no verdict");
    CHECK(entry->methods != 0 && entry->blocks >= 15 && entry->stored < sizeof text,
          "coded blocks");
    CHECK(entry->date_time.year == local.tm_year + 1900 && entry->date_time.hour == local.tm_hour &&
              entry->date_time.second == local.tm_sec,
          "the stored local time");
    CHECK(entry->mtime == MOMENT, "the moment back");
    CHECK(ulb_reader_read(reader, &data, &size) == ULB_END, "no data after the end");
    CHECK(ulb_reader_next(reader, &entry) == ULB_OK && entry->size == 0, "the empty entry");
    CHECK(ulb_reader_read(reader, &data, &size) == ULB_END && entry->valid == 1,
          "an empty entry is valid");
    CHECK(entry->blocks == 0 && entry->methods == 0 && entry->checksum == 0, "and has no blocks");
    CHECK(ulb_reader_next(reader, &entry) == ULB_OK, "the third");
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
    CHECK(ulb_writer_begin_entry(writer, "OTHER", MOMENT) == ULB_E_ARGUMENT,
          "one entry at a time");
    CHECK(ulb_writer_end_entry(writer) == ULB_OK, "ends");
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        CHECK(ulb_writer_begin_entry(writer, cases[i].name, MOMENT) == cases[i].status,
              "each name is refused with its own status");
        CHECK(ulb_writer_fault(writer)->status == cases[i].status, "the fault says it too");
        CHECK(strstr(ulb_writer_error(writer), cases[i].name) != NULL, "the words name it");
    }
    CHECK(ulb_writer_write(writer, "x", 1) == ULB_E_ARGUMENT, "no entry begun by a refusal");
    CHECK(ulb_writer_begin_entry_raw(writer, "\x01\xff", 2, MOMENT) == ULB_OK,
          "raw bytes are kept as they are");
    CHECK(ulb_writer_end_entry(writer) == ULB_OK, "ends");
    CHECK(ulb_writer_begin_entry_raw(writer, "A\0B", 3, MOMENT) == ULB_E_NAME_CONTROL,
          "but never a NUL, which would cut the name");
    CHECK(ulb_writer_finish(writer) == ULB_OK, "the refusals left the writer whole");
    CHECK(ulb_writer_memory(writer, &data, &size) == ULB_OK, "bytes");
    CHECK(ulb_reader_open_memory(reader, data, size) == ULB_OK, "what was accepted reads back");
    while (ulb_reader_next(reader, &entry) == ULB_OK) ++entries;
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
    CHECK(ulb_reader_next(reader, &entry) == ULB_E_OPEN, "a stopped reader says it again");
    ulb_reader_free(reader);

    /* One entry "A" with a stored block "abc", as a test builds it by hand. */
    memcpy(archive, "\0\0\0\0" "\1A" "\3\0\0abc" "\0\0" "\3\0\0\0" "\0\0\x21\0" "\xab\2\0\0", 26);
    archive[0] = 26;
    reader = ulb_reader_new();
    CHECK(ulb_reader_open_memory(reader, archive, 26) == ULB_OK, "a hand-made archive");
    CHECK(ulb_reader_next(reader, &entry) == ULB_OK && ulb_reader_read(reader, &data, &size) == ULB_OK,
          "its block");
    CHECK(size == 3 && memcmp(data, "abc", 3) == 0, "decoded as stored");
    CHECK(ulb_reader_read(reader, &data, &size) == ULB_END && entry->valid == 1, "valid");
    ulb_reader_free(reader);

    reader = ulb_reader_new();
    CHECK(ulb_reader_open_memory(reader, archive, 25) == ULB_E_LENGTH, "a byte short");
    CHECK(strstr(ulb_reader_error(reader), "length field") != NULL, "says why");
    ulb_reader_free(reader);

    archive[0] = 25;
    reader = ulb_reader_new();
    CHECK(ulb_reader_open_memory(reader, archive, 25) == ULB_OK, "the length fits the bytes");
    CHECK(ulb_reader_next(reader, &entry) == ULB_OK, "the entry begins");
    CHECK(ulb_reader_skip(reader) == ULB_E_TRUNCATED, "its trailer is cut short");
    CHECK(ulb_reader_fault(reader)->offset == 14, "where the trailer starts");
    ulb_reader_free(reader);

    archive[0] = 26;
    archive[8] = 9; /* the block's method */
    reader = ulb_reader_new();
    CHECK(ulb_reader_open_memory(reader, archive, 26) == ULB_OK, "opens");
    CHECK(ulb_reader_next(reader, &entry) == ULB_OK, "the entry begins");
    CHECK(ulb_reader_read(reader, &data, &size) == ULB_E_FORMAT, "method 9 is refused");
    CHECK(strstr(ulb_reader_error(reader), "damaged at offset 6") != NULL,
          "the words name the block's offset");
    ulb_reader_free(reader);
    archive[8] = 0;

    /* With salvage the walk looks past what breaks; bytes before the entry are damage. */
    {
        unsigned char damaged[40];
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
        CHECK(ulb_reader_next(reader, &entry) == ULB_OK && entry->kind == ULB_KIND_ENTRY &&
                  entry->valid == 1 && entry->offset == 14,
              "then the entry, proved whole");
        CHECK(ulb_reader_read(reader, &data, &size) == ULB_OK && size == 3, "its bytes");
        CHECK(ulb_reader_next(reader, &entry) == ULB_END, "the end");
        ulb_reader_free(reader);
    }
}

/* The classic checksum of a block: rotate left, add the byte. */
static uint32_t block_checksum(const unsigned char *bytes, size_t size) {
    uint32_t c = 0;
    size_t i;
    for (i = 0; i < size; ++i) c = ((c << 1) | (c >> 31)) + bytes[i];
    return c;
}

static size_t put_le16(unsigned char *at, unsigned value) {
    at[0] = (unsigned char)value;
    at[1] = (unsigned char)(value >> 8);
    return 2;
}

static size_t put_le32(unsigned char *at, uint32_t value) {
    put_le16(at, value & 0xffff);
    put_le16(at + 2, value >> 16);
    return 4;
}

/* A block of the method and bytes at out; its size. */
static size_t put_block(unsigned char *out, unsigned method, const void *payload, size_t size) {
    put_le16(out, (unsigned)size);
    out[2] = (unsigned char)method;
    memcpy(out + 3, payload, size);
    return 3 + size;
}

/* The entry's name at out; its size. */
static size_t put_name(unsigned char *out, const char *name) {
    out[0] = (unsigned char)strlen(name);
    memcpy(out + 1, name, strlen(name));
    return 1 + strlen(name);
}

/* The terminator and a trailer at out; its size. */
static size_t put_end(unsigned char *out, uint32_t size, uint32_t checksum) {
    size_t at = put_le16(out, 0);
    at += put_le32(out + at, size);
    at += put_le32(out + at, 0x2c65720fu); /* 2002-03-05 14:16:30 */
    return at + put_le32(out + at, checksum);
}

/* What reading an archive in memory gave: the entries' bytes one after the other, each entry's
   byte count and verdict, the chunks of 0 bytes or over ULB_MAX_BLOCK_LENGTH, the last status
   and the reader's words for it. */
struct chunked {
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
    memset(got, 0, sizeof *got);
    ulb_reader_set_salvage(reader, salvage);
    ulb_reader_set_threads(reader, threads);
    got->status = ulb_reader_open_memory(reader, archive, size);
    while (got->status == ULB_OK && (got->status = ulb_reader_next(reader, &entry)) == ULB_OK) {
        if (entry->kind != ULB_KIND_ENTRY) continue;
        while ((got->status = ulb_reader_read(reader, &data, &chunk)) == ULB_OK) {
            if (chunk == 0 || chunk > ULB_MAX_BLOCK_LENGTH) ++got->bad_chunks;
            else if (at + chunk <= sizeof got->bytes) memcpy(got->bytes + at, data, chunk);
            at += chunk;
            if (got->entries < 4) got->size[got->entries] += chunk;
        }
        if (got->status != ULB_END) break;
        if (got->entries < 4) {
            got->valid[got->entries] = entry->valid;
            got->partial[got->entries] = entry->partial;
        }
        ++got->entries;
        got->status = ULB_OK;
    }
    snprintf(got->error, sizeof got->error, "%s", ulb_reader_error(reader));
    ulb_reader_free(reader);
}

/* Blocks that decode to no bytes give no chunk; a block that decodes past ULB_MAX_BLOCK_LENGTH
   bytes is damage, whatever its trailer says. */
static void test_chunks(void) {
    static const unsigned char no_pairs[] = {0x80, 0x61, 0x62, 0x00, 0x00}; /* no data */
    static const unsigned char no_codes[] = {0x01, 0x01};                   /* LZW: the end */
    static unsigned char archive[20200];
    static const unsigned threads[] = {1, 4};
    struct chunked got;
    size_t at, block_at, i, t;
    int salvage;
    uint32_t checksum;

    /* E.TXT: "abc", no bytes twice, "de"; then NONE: no bytes only. */
    at = 4 + put_name(archive + 4, "E.TXT");
    at += put_block(archive + at, 0, "abc", 3);
    at += put_block(archive + at, 1, no_pairs, sizeof no_pairs);
    at += put_block(archive + at, 2, no_codes, sizeof no_codes);
    at += put_block(archive + at, 0, "de", 2);
    at += put_end(archive + at, 5, block_checksum((const unsigned char *)"abc", 3) +
                                       block_checksum((const unsigned char *)"de", 2));
    at += put_name(archive + at, "NONE");
    at += put_block(archive + at, 1, no_pairs, sizeof no_pairs);
    at += put_end(archive + at, 0, 0);
    put_le32(archive, (uint32_t)at);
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
    at += put_block(archive + at, 9, "zzzz", 4);
    at += put_name(archive + at, "A.TXT");
    at += put_block(archive + at, 0, "xyz", 3);
    at += put_end(archive + at, 3, block_checksum((const unsigned char *)"xyz", 3));
    put_le32(archive, (uint32_t)at);
    for (t = 0; t < 2; ++t) {
        read_chunked(archive, at, 1, threads[t], &got);
        CHECK(got.status == ULB_END && got.entries == 2, "the partial entry and the one after it");
        CHECK(got.bad_chunks == 0, "no chunk of 0 bytes at the break");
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
    memset(archive + at + 3, 'A', 19733);
    memset(archive + at + 3 + 19733, 0x80, 262);
    memcpy(archive + at + 3 + 19995, no_pairs, sizeof no_pairs);
    at += 3 + 20000;
    {
        static unsigned char decoded[20257];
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
        CHECK(got.status == ULB_E_FORMAT && got.entries == 0 && got.bad_chunks == 0,
              "a block that decodes past 20000 bytes is damage, not a chunk");
        snprintf(words, sizeof words, "damaged at offset %u: a pair-substitution block decodes to "
                 "20257 bytes, over 20000", (unsigned)block_at);
        CHECK(strcmp(got.error, words) == 0, "the words say where and why");
        read_chunked(archive, at, 1, threads[t], &got);
        CHECK(got.status == ULB_END && got.entries == 2 && got.bad_chunks == 0,
              "salvage leaves the block out");
        CHECK(got.size[0] == 0 && got.valid[0] == 0 && got.partial[0] == 0,
              "its entry whole but not valid");
        CHECK(got.size[1] == 3 && got.valid[1] == 1, "the next entry as it was");
    }
}

static int select_bin(void *context, const ulb_entry *entry) {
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
        calls = 0;
        selected = 0;
        ulb_reader_set_threads(reader, threads[t]);
        CHECK(ulb_reader_set_filter(reader, select_bin, &calls) == ULB_OK, "a filter");
        CHECK(ulb_reader_open_memory(reader, data, size) == ULB_OK, "opens");
        while (ulb_reader_next(reader, &entry) == ULB_OK) {
            if (!entry->selected) {
                CHECK(ulb_reader_read(reader, &bytes, &count) == ULB_E_NOT_SELECTED,
                      "an entry turned down has no data to read");
                continue;
            }
            ++selected;
            CHECK(ulb_reader_read(reader, &bytes, &count) == ULB_OK && count == 1000, "its data");
        }
        CHECK(calls == 3 && selected == 1, "asked once an entry; one selected");
        ulb_reader_free(reader);
    }
    ulb_writer_free(writer);
}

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
    for (pass = 0; pass < 3; ++pass) {
        ulb_reader *reader = ulb_reader_new();
        CHECK(ulb_reader_open_memory(reader, data, size) == ULB_OK, "opens");
        while (ulb_reader_next(reader, &entry) == ULB_OK) {
            unsigned flags = pass == 2 ? ULB_EXTRACT_REPLACE : 0u;
            CHECK(ulb_reader_extract(reader, fd, flags, &result) == ULB_OK, "extracts");
            CHECK(result.outcome == (pass == 1 ? ULB_EXTRACT_KEPT : ULB_EXTRACTED),
                  "made, then kept, then replaced");
            CHECK(strcmp(result.file_name, entry->name) == 0, "under the entry's name");
            CHECK(ulb_reader_replaced(reader) == (pass == 2), "only -f's files replace others");
        }
        ulb_reader_free(reader);
    }
    CHECK(count_files() == 3, "three files");
    snprintf(path, sizeof path, "%s/TEXT.TXT", directory);
    CHECK(stat(path, &status) == 0 && status.st_size == (off_t)sizeof text, "the whole text");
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

/* What the data function is handed: the bytes of the entry it is on, then its end. */
struct handed {
    uint64_t offset;
    size_t bytes;
    size_t ends;
    int wrong; /* an end whose byte count is not the entry's decoded size */
};

static void take_handed(void *context, const ulb_entry *entry, const void *data, size_t size) {
    struct handed *handed = (struct handed *)context;
    if (entry->offset != handed->offset) {
        handed->offset = entry->offset;
        handed->bytes = 0;
    }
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
            CHECK(ulb_reader_replaced(reader) == pass, "new, then replaced");
        }
        CHECK(handed.ends == 3 && !handed.wrong, "every entry's bytes handed, then its end");
        ulb_reader_free(reader);
    }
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
    CHECK(copied_size == size && memcmp(copied, data, size) == 0, "byte for byte the same");
    ulb_reader_free(reader);
    ulb_writer_free(copy);

    strcpy(directory, "/tmp/ulb-c-test-XXXXXX");
    CHECK(mkdtemp(directory) != NULL, "a directory");
    snprintf(path, sizeof path, "%s/a.ulb", directory);
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    CHECK(fd >= 0 && write(fd, "keep", 4) == 4, "a file stands at the name");
    close(fd);
    copy = ulb_writer_new();
    CHECK(ulb_writer_open_path(copy, path, 0) == ULB_E_EXISTS, "kept without ULB_REPLACE");
    ulb_writer_free(copy);
    copy = ulb_writer_new();
    CHECK(ulb_writer_open_path(copy, path, ULB_REPLACE) == ULB_OK, "replaced with it");
    CHECK(ulb_writer_add_file(copy, "/nonexistent/file", NULL) == ULB_E_OPEN, "a missing source");
    CHECK(ulb_writer_add_file(copy, directory, NULL) == ULB_E_IS_DIRECTORY, "a directory");
    CHECK(ulb_writer_begin_entry(copy, "X", MOMENT) == ULB_OK, "an entry");
    CHECK(ulb_writer_write(copy, text, 100) == ULB_OK, "bytes");
    ulb_writer_free(copy); /* unfinished: the old file stays as it was */
    reader = ulb_reader_new();
    CHECK(ulb_reader_open_path(reader, path) == ULB_E_LENGTH, "still the four bytes it was");
    ulb_reader_free(reader);

    copy = ulb_writer_new();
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

static void test_names(void) {
    char utf8[64];
    uint8_t stored[ULB_MAX_NAME_LENGTH], key[4];
    size_t length;
    int renamed;
    ulb_names *names = ulb_names_new(ULB_NAMES_DOS);
    CHECK(ulb_name_to_utf8(utf8, sizeof utf8, "caf\x82", 4) == 5 && strcmp(utf8, "caf\xc3\xa9") == 0,
          "code page 437 as UTF-8");
    CHECK(ulb_name_from_utf8("caf\xc3\xa9", stored, &length) == ULB_OK && length == 4 &&
              stored[3] == 0x82,
          "and back");
    CHECK(ulb_shown_text(utf8, sizeof utf8, "a\x1b[2J", 5) == 8 && strcmp(utf8, "a\\x1b[2J") == 0,
          "controls shown escaped");
    CHECK(ulb_match("*.TXT", "read.me.txt") && !ulb_match("?.txt", "ab.txt"), "patterns");
    CHECK(ulb_names_equal("readme.txt", "README.TXT") && !ulb_names_equal("a", "b"), "case");
    ulb_name_key("ab\x82x", 4, key);
    CHECK(memcmp(key, "AB\x90X", 4) == 0, "the key folds as DOS folds");
    CHECK(ulb_names_make(names, "long file name.text", stored, &length, &renamed) == ULB_OK &&
              length == 12 && memcmp(stored, "LONGFI~1.TEX", 12) == 0 && renamed,
          "a DOS name");
    CHECK(ulb_names_make(names, "long file name.texture", stored, &length, &renamed) == ULB_OK &&
              memcmp(stored, "LONGFI~2.TEX", 12) == 0,
          "the next number for a clash");
    CHECK(ulb_names_taken(names, "longfi~1.tex", 12), "taken without regard to case");
    ulb_names_free(names);
    CHECK(ulb_dos_is_valid(0x22210840u) == 1, "1997-01-01 01:02:00 is real");
    CHECK(ulb_dos_is_valid(0) == 0, "month 0 is not");
    CHECK(ulb_dos_to_time(ulb_time_to_dos(MOMENT)) == MOMENT, "a moment with even seconds round trips");
}

static void test_scan(void) {
    const void *data;
    size_t size;
    ulb_writer *writer = write_sample(6, 1, &data, &size);
    const size_t before = 777, between = 100;
    size_t image_size = before + size + between + size;
    unsigned char *image = calloc(image_size, 1);
    uint32_t seed = 12345;
    ulb_scanned found;
    char directory[64], path[128];
    unsigned char *back = malloc(sizeof text + 1000);
    int fd;
    size_t i;
    CHECK(image != NULL, "memory for an image");
    for (i = 0; i < before; ++i) {
        seed = seed * 1103515245u + 12345u;
        image[i] = (unsigned char)(seed >> 24);
    }
    memcpy(image + before, data, size);
    memcpy(image + before + size + between, data, size);

    ulb_reader *reader = ulb_reader_new();
    CHECK(ulb_reader_open_memory(reader, data, size) == ULB_OK, "a plain reader opens");
    CHECK(ulb_reader_scan(reader, &found) == ULB_E_ARGUMENT, "scanning wants salvage");
    ulb_reader_free(reader);

    reader = ulb_reader_new();
    ulb_reader_set_salvage(reader, 1);
    CHECK(ulb_reader_open_memory(reader, image, image_size) == ULB_OK, "the image opens");
    CHECK(ulb_reader_scan(reader, &found) == ULB_OK && found.offset == before && found.header == 1 &&
              found.length == size && found.archive_length == size && found.entries == 3 &&
              found.damaged == 0 && found.whole == 1,
          "the first archive, after random bytes");
    strcpy(directory, "/tmp/ulb-c-scan-XXXXXX");
    CHECK(mkdtemp(directory) != NULL, "a directory");
    fd = open(directory, O_RDONLY | O_DIRECTORY);
    CHECK(ulb_reader_save_range(reader, fd, "a/b.ulb", found.offset, found.length, 0) == ULB_E_ARGUMENT,
          "one name component only");
    CHECK(ulb_reader_save_range(reader, fd, "first.ulb", found.offset, image_size, 0) == ULB_E_ARGUMENT,
          "no bytes past the end");
    CHECK(ulb_reader_save_range(reader, fd, "first.ulb", found.offset, found.length, 0) == ULB_OK,
          "its bytes saved");
    CHECK(ulb_reader_save_range(reader, fd, "first.ulb", found.offset, found.length, 0) == ULB_E_EXISTS,
          "a file at the name is kept");
    CHECK(ulb_reader_scan(reader, &found) == ULB_OK && found.offset == before + size + between &&
              found.whole == 1,
          "the second, after zeros");
    CHECK(ulb_reader_scan(reader, &found) == ULB_END, "no more");
    ulb_reader_free(reader);

    snprintf(path, sizeof path, "%s/first.ulb", directory);
    reader = ulb_reader_new();
    CHECK(ulb_reader_open_path(reader, path) == ULB_OK, "the saved archive opens as one");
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
    test_copy_and_paths();
    test_names();
    test_scan();
    if (failures > 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
