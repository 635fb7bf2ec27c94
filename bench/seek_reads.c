/* Random access through the public interface, timed: every entry of an archive read in archive
   order and in reverse, each reached by ulb_reader_seek_entry, beside the plain walk; and reads
   of 4 KB at random places of one entry beside decoding the same number of its blocks in order,
   and beside reading only the block that holds each place.
       seek_reads order ARCHIVE
       seek_reads random ARCHIVE ENTRY [READS]
   Prints "label milliseconds" lines. */
#define _POSIX_C_SOURCE 200809L
#include <ulb.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return at.tv_sec * 1000.0 + at.tv_nsec / 1e6;
}

static void fail(const char *what, ulb_reader *reader) {
    fprintf(stderr, "seek_reads: %s: %s\n", what, ulb_reader_error(reader));
    exit(2);
}

/* The entry's bytes from the reader's place to its end; their count. */
static uint64_t drain(ulb_reader *reader) {
    const void *data;
    size_t size;
    uint64_t total = 0;
    int status;
    while ((status = ulb_reader_read(reader, &data, &size)) == ULB_OK) total += size;
    if (status != ULB_END) fail("read", reader);
    return total;
}

static int order(const char *path) {
    ulb_reader *reader = ulb_reader_new();
    const ulb_entry *entry;
    uint64_t *offsets = NULL, bytes = 0, again = 0;
    size_t count = 0, capacity = 0, i;
    int status;
    double start;
    if (ulb_reader_open_path(reader, path) != ULB_OK) fail(path, reader);
    start = now_ms();
    while ((status = ulb_reader_next(reader, &entry)) == ULB_OK) {
        if (count == capacity) {
            capacity = capacity ? 2 * capacity : 1024;
            offsets = realloc(offsets, capacity * sizeof *offsets);
        }
        offsets[count++] = entry->offset;
        bytes += drain(reader);
    }
    if (status != ULB_END) fail("next", reader);
    printf("walk %.1f\n", now_ms() - start);
    start = now_ms();
    for (i = 0; i < count; ++i) {
        if (ulb_reader_seek_entry(reader, offsets[i], &entry) != ULB_OK) fail("seek", reader);
        again += drain(reader);
    }
    printf("sought-forward %.1f\n", now_ms() - start);
    start = now_ms();
    for (i = count; i-- > 0;) {
        if (ulb_reader_seek_entry(reader, offsets[i], &entry) != ULB_OK) fail("seek", reader);
        again += drain(reader);
    }
    printf("sought-reverse %.1f\n", now_ms() - start);
    if (again != 2 * bytes) {
        fprintf(stderr, "seek_reads: %llu bytes sought, %llu walked\n", (unsigned long long)again,
                (unsigned long long)bytes);
        return 2;
    }
    printf("entries %zu\n", count);
    ulb_reader_free(reader);
    free(offsets);
    return 0;
}

static int random_reads(const char *path, const char *name, unsigned reads) {
    ulb_reader *reader = ulb_reader_new();
    const ulb_entry *entry;
    const void *data;
    size_t size;
    uint64_t length, seed = 88172645463325252ull;
    unsigned i, blocks = 0;
    double start;
    if (ulb_reader_open_path(reader, path) != ULB_OK) fail(path, reader);
    while (ulb_reader_next(reader, &entry) == ULB_OK && strcmp(entry->name, name) != 0) {}
    if (strcmp(entry->name, name) != 0) fail(name, reader);
    /* The first seek far into a coded entry maps its blocks and decodes every one before the
       place, once: timed apart. */
    start = now_ms();
    if (ulb_reader_seek_data(reader, (uint64_t)1 << 40) != ULB_OK) fail("seek", reader);
    printf("first-seek-to-the-end %.1f\n", now_ms() - start);
    /* Then the whole entry, untimed, so that every block's place is known, as it is for a
       reader that has gone through it (a mount's, a viewer's). */
    if (ulb_reader_seek_data(reader, 0) != ULB_OK) fail("seek", reader);
    length = drain(reader);
    printf("blocks %u\n", entry->blocks);

    start = now_ms();
    if (ulb_reader_seek_data(reader, 0) != ULB_OK) fail("seek", reader);
    while (blocks < reads) {
        int status = ulb_reader_read(reader, &data, &size);
        if (status == ULB_END) {
            if (ulb_reader_seek_data(reader, 0) != ULB_OK) fail("seek", reader);
            continue;
        }
        if (status != ULB_OK) fail("read", reader);
        ++blocks;
    }
    printf("decode-%u-blocks %.1f\n", reads, now_ms() - start);

    start = now_ms();
    for (i = 0; i < reads; ++i) {
        uint64_t at, got = 0;
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        at = seed % (length > 4096 ? length - 4096 : 1);
        if (ulb_reader_seek_data(reader, at) != ULB_OK) fail("seek", reader);
        while (got < 4096) {
            int status = ulb_reader_read(reader, &data, &size);
            if (status != ULB_OK) break;
            got += size;
        }
    }
    printf("random-%u-reads-of-4k %.1f\n", reads, now_ms() - start);

    /* The same places, each read only as far as the block that holds it: what a read costs at
       the least while a block is decoded whole to give any of its bytes. */
    seed = 88172645463325252ull;
    start = now_ms();
    for (i = 0; i < reads; ++i) {
        uint64_t at;
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        at = seed % (length > 4096 ? length - 4096 : 1);
        if (ulb_reader_seek_data(reader, at) != ULB_OK || ulb_reader_read(reader, &data, &size) != ULB_OK)
            fail("read", reader);
    }
    printf("random-%u-holding-blocks %.1f\n", reads, now_ms() - start);
    ulb_reader_free(reader);
    return 0;
}

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "order") == 0) return order(argv[2]);
    if (argc >= 4 && strcmp(argv[1], "random") == 0)
        return random_reads(argv[2], argv[3], argc > 4 ? (unsigned)atoi(argv[4]) : 1000);
    fprintf(stderr, "usage: seek_reads order ARCHIVE | seek_reads random ARCHIVE ENTRY [READS]\n");
    return 7;
}
