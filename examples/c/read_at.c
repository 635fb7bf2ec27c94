/* Reads part of one entry of a ULB archive without reading what lies before it: the archive is
   opened through ulb_io over the caller's own pread, the entry reached by the offset a listing
   gives, and its bytes taken from a position inside it.

       ./read_at examples/sample.ulb notes.txt 1000 200     # 200 bytes of NOTES.TXT from 1000
*/
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ulb.h>

/* The caller's reads, safe from several threads at once: pread keeps no position. */
static int64_t read_at(void *user, uint64_t offset, void *buffer, size_t size) {
    return (int64_t)pread(*(const int *)user, buffer, size, (off_t)offset);
}

int main(int argc, char **argv) {
    ulb_io io = {0};
    ulb_reader *reader;
    const ulb_entry *entry;
    struct stat info;
    uint64_t offset = 0, position, left;
    int fd, status, found = 0;
    if (argc != 5) {
        fprintf(stderr, "usage: read_at ARCHIVE NAME POSITION COUNT\n");
        return 2;
    }
    position = strtoull(argv[3], NULL, 10);
    left = strtoull(argv[4], NULL, 10);
    fd = open(argv[1], O_RDONLY);
    if (fd < 0 || fstat(fd, &info) != 0) {
        perror(argv[1]);
        return 1;
    }
    io.user = &fd;
    io.read_at = read_at;
    io.size = (int64_t)info.st_size;
    reader = ulb_reader_new();
    if (reader == NULL) return 1;
    /* A listing reads headers only; a program that keeps the offsets skips even that. */
    status = ulb_reader_open_io(reader, &io);
    while (status == ULB_OK && (status = ulb_reader_next(reader, &entry)) == ULB_OK) {
        if (ulb_names_equal(entry->name, argv[2])) {
            offset = entry->offset;
            found = 1;
        }
    }
    if (status == ULB_END && found) {
        const void *data;
        size_t size;
        status = ulb_reader_seek_entry(reader, offset, &entry);
        if (status == ULB_OK) status = ulb_reader_seek_data(reader, position);
        while (status == ULB_OK && left > 0 && (status = ulb_reader_read(reader, &data, &size)) == ULB_OK) {
            size_t take = size < left ? size : (size_t)left;
            fwrite(data, 1, take, stdout);
            left -= take;
        }
        if (status == ULB_END) status = ULB_OK;
    } else if (status == ULB_END) {
        fprintf(stderr, "read_at: %s holds no %s\n", argv[1], argv[2]);
        status = ULB_E_ARGUMENT;
    }
    if (status != ULB_OK && status != ULB_E_ARGUMENT)
        fprintf(stderr, "read_at: %s: %s\n", argv[1], ulb_reader_error(reader));
    ulb_reader_free(reader);
    close(fd);
    return status == ULB_OK ? 0 : 1;
}
