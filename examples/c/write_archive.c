/* Writes a two-file archive at the default level, on every processor: one entry from a file on
   disk, one from bytes in memory. The archive takes its name only when it is complete.

       ./write_archive new.ulb README.md
*/
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <ulb.h>

int main(int argc, char **argv) {
    static const char note[] = "Written by the libulb example.\r\n";
    ulb_writer *writer;
    int status;
    if (argc != 3) {
        fprintf(stderr, "usage: write_archive NEW.ulb FILE\n");
        return 2;
    }
    writer = ulb_writer_new();
    if (writer == NULL) return 1;
    ulb_writer_set_threads(writer, 0);
    status = ulb_writer_open_path(writer, argv[1], ULB_WRITE_REPLACE);
    if (status == ULB_OK) status = ulb_writer_add_file(writer, argv[2], NULL);
    if (status == ULB_OK) status = ulb_writer_begin_entry(writer, "NOTE.TXT", time(NULL));
    if (status == ULB_OK) status = ulb_writer_write(writer, note, strlen(note));
    if (status == ULB_OK) status = ulb_writer_end_entry(writer);
    if (status == ULB_OK) status = ulb_writer_finish(writer);
    if (status != ULB_OK) fprintf(stderr, "write_archive: %s\n", ulb_writer_error(writer));
    ulb_writer_free(writer);
    return status == ULB_OK ? 0 : 1;
}
