/* Takes one entry of a ULB archive into memory and writes it to standard output: the name is
   matched as DOS matches names, without regard to case.

       ./extract_entry examples/sample.ulb readme.txt
*/
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ulb.h>

int main(int argc, char **argv) {
    ulb_reader *reader;
    const ulb_entry *entry;
    unsigned char *bytes = NULL;
    size_t held = 0;
    int status;
    if (argc != 3) {
        fprintf(stderr, "usage: extract_entry ARCHIVE NAME\n");
        return 2;
    }
    reader = ulb_reader_new();
    if (reader == NULL) return 1;
    status = ulb_reader_open_path(reader, argv[1]);
    while (status == ULB_OK && (status = ulb_reader_next(reader, &entry)) == ULB_OK) {
        const void *data;
        size_t size;
        if (!ulb_names_equal(entry->name, argv[2])) continue; /* skipped by the next call */
        /* The trailer gives the size, but a damaged one may lie: grow as the bytes come. */
        while ((status = ulb_reader_read(reader, &data, &size)) == ULB_OK) {
            unsigned char *grown = realloc(bytes, held + size);
            if (grown == NULL) {
                free(bytes);
                ulb_reader_free(reader);
                return 1;
            }
            bytes = grown;
            memcpy(bytes + held, data, size);
            held += size;
        }
        if (status == ULB_END) {
            fwrite(bytes, 1, held, stdout);
            if (entry->valid != 1) fprintf(stderr, "extract_entry: %s is INVALID\n", entry->shown_name);
            free(bytes);
            ulb_reader_free(reader);
            return entry->valid == 1 ? 0 : 1;
        }
    }
    if (status == ULB_END)
        fprintf(stderr, "extract_entry: %s holds no %s\n", argv[1], argv[2]);
    else
        fprintf(stderr, "extract_entry: %s: %s\n", argv[1], ulb_reader_error(reader));
    free(bytes);
    ulb_reader_free(reader);
    return 1;
}
