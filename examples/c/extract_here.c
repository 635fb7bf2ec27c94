/* Extracts every entry of a ULB archive into the current directory, as `ulba x` does: each
   file under the last part of its entry's name, stamped with the entry's date, an existing
   file kept. Plain C99: ULB_CWD names the current directory, with nothing asked of POSIX.

       cc -std=c99 extract_here.c $(pkg-config --cflags --libs ulb) -o extract_here
       ./extract_here examples/sample.ulb
*/
#include <stdio.h>
#include <ulb.h>

int main(int argc, char **argv) {
    ulb_reader *reader;
    const ulb_entry *entry;
    ulb_extracted result;
    int status, failed = 0;
    if (argc != 2) {
        fprintf(stderr, "usage: extract_here ARCHIVE\n");
        return 2;
    }
    reader = ulb_reader_new();
    if (reader == NULL) return 1;
    status = ulb_reader_open_path(reader, argv[1]);
    while (status == ULB_OK && (status = ulb_reader_next(reader, &entry)) == ULB_OK) {
        status = ulb_reader_extract(reader, ULB_CWD, 0, &result);
        if (status == ULB_E_WRITE) { /* this file only: the next entries are still written */
            fprintf(stderr, "extract_here: %s\n", ulb_reader_error(reader));
            failed = 1;
            status = ULB_OK;
            continue;
        }
        if (status != ULB_OK) break;
        printf("%-8s %s\n",
               result.outcome == ULB_EXTRACTED   ? "written"
               : result.outcome == ULB_EXTRACT_NO_NAME ? "skipped"
                                                 : "kept",
               result.file_name);
        if (entry->valid == 0) failed = 1; /* written, but not what its trailer says */
    }
    if (status != ULB_END) {
        fprintf(stderr, "extract_here: %s: %s\n", argv[1], ulb_reader_error(reader));
        failed = 1;
    }
    ulb_reader_free(reader);
    return failed;
}
