// Extraction on threads, as the reader's caller sees it (ulb_reader_set_extract): the caller's
// thread reads the entries ahead of what it hands out, puts each selected entry's bytes into a
// file that threads make and name in archive order, and hands the entries out in that order,
// each once its file is final; faults of the archive come back where the one-thread walk meets
// them, and nothing is named after them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ulb.h"
#include "ulb/extract/file_makers.h"

struct ulb_reader;

// An entry read ahead, the end of the archive, or the fault that ends the walk.
struct ExtractRecord {
    enum Kind : uint8_t { RECORD_ENTRY, RECORD_END, RECORD_FAULT };
    Kind kind = RECORD_ENTRY;
    ulb_entry entry{};
    std::string name;
    std::string shown;
    uint64_t position = 0;  // the reader's, just past it
    bool has_file = false;
    uint64_t file = 0;
    int outcome = ULB_EXTRACTED;  // without a file: ULB_EXTRACT_NO_NAME
    std::string file_name;
    // ULB_OK, or the archive's fault met in the entry's data (RECORD_ENTRY) or at its header
    // (RECORD_FAULT): the walk ends there.
    int status = ULB_OK;
    ulb_fault fault{};
    std::string fault_what;
    std::string error_text;
};

struct ExtractAhead {
    FileMakers makers;
    bool raw_names = false;

    // Read ahead and not yet handed out (or handed out last): a ring of count from head.
    std::vector<ExtractRecord> records;
    size_t head = 0;
    size_t count = 0;
    enum ReadStep : uint8_t { READ_AT_ENTRY, READ_IN_DATA, READ_DONE };
    ReadStep step = READ_AT_ENTRY;
    size_t filling = 0;  // the record whose data is being read, in READ_IN_DATA

    // What the caller sees.
    bool handed = false;  // the oldest record was handed out
    bool ended = false;
    int stopped = ULB_OK;  // the status every call gives once the walk ended on a fault
    uint64_t position = 0;
    ulb_fault fault{};
    std::string fault_what;
    std::string fault_subject;
    std::string error_text;
};

// Made when the reader opens: ERR_MEMORY.
int extract_start(ulb_reader* reader);
int extract_next(ulb_reader* reader, const ulb_entry** entry);
