/* Lists a ULB archive: each entry's name, size and date, and whether its bytes match its
   trailer, decoded on every processor.

       cc -std=c99 list_archive.c $(pkg-config --cflags --libs ulb) -o list_archive
       ./list_archive examples/sample.ulb
*/
#include <stdio.h>
#include <ulb.h>

int main(int argc, char **argv) {
    ulb_reader *reader;
    const ulb_entry *entry;
    int status, invalid = 0;
    if (argc != 2) {
        fprintf(stderr, "usage: list_archive ARCHIVE\n");
        return 2;
    }
    reader = ulb_reader_new();
    if (reader == NULL) return 1;
    ulb_reader_set_threads(reader, 0);
    status = ulb_reader_open_path(reader, argv[1]);
    while (status == ULB_OK && (status = ulb_reader_next(reader, &entry)) == ULB_OK) {
        const void *data;
        size_t size;
        while ((status = ulb_reader_read(reader, &data, &size)) == ULB_OK) {
        }
        if (status != ULB_END) break;
        status = ULB_OK;
        printf("%-14s %10u  %04d-%02d-%02d %02d:%02d:%02d  %s\n", entry->shown_name,
               (unsigned)entry->size, entry->date_time.year, entry->date_time.month,
               entry->date_time.day, entry->date_time.hour, entry->date_time.minute,
               entry->date_time.second, entry->valid == 1 ? "ok" : "INVALID");
        if (entry->valid != 1) invalid = 1;
    }
    if (status != ULB_END) {
        fprintf(stderr, "list_archive: %s: %s\n", argv[1], ulb_reader_error(reader));
        ulb_reader_free(reader);
        return 1;
    }
    ulb_reader_free(reader);
    return invalid;
}
