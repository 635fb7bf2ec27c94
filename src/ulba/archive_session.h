// An archive open for reading by l, t, x or p: the reader, the memory decoding works in, the
// progress line, and the words for what went wrong.
#pragma once
#include <memory>
#include <string>

#include "ulb/read/reader.h"
#include "ulba/command_line.h"
#include "ulba/progress.h"

struct ArchiveSession {
    std::string path;   // as resolved; "-" for standard input
    std::string shown;  // for messages: the quoted path, or "standard input"
    UlbReader reader;
    std::unique_ptr<uint8_t[]> memory;  // the decoder's buffers
    UlbDecoder decoder;
    Progress progress;
    unsigned threads;  // decoding threads for t, x and p; 1 decodes on the calling thread
    bool salvage;      // --salvage: faults are looked past, not reported as the end
};

// Opens the archive that the options name and checks its length field against the file's
// size. On failure says why and returns nullptr.
std::unique_ptr<ArchiveSession> open_session(const Options& options);

// Says what stopped the reader (status 2).
void report_fault(const ArchiveSession& session);
void report_fault(const ArchiveSession& session, const UlbFault& fault);

void close_session(ArchiveSession& session);
