// The library as the page's worker calls it: flat functions of numbers and pointers, so that
// JavaScript never needs to know the layout of the library's structs or pass a 64-bit integer
// across the boundary (sizes, offsets and times travel as doubles, exact up to 2^53).
//
// The worker is single-threaded and makes one call at a time, so the results that do not fit
// in a return value (a chunk's address, the last status) wait in this file's statics until
// the next call.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "ulb.h"

namespace {

int last_status = ULB_OK;

// The decoded bytes of the current entry, for its SHA-256; grown as needed and kept between
// entries so that a test of many entries allocates only a few times.
uint8_t* entry_bytes = nullptr;
size_t entry_capacity = 0;
size_t entry_length = 0;
int entry_whole = 1;  // 0 when memory ran out: the entry was still read to its end

const void* chunk_data = nullptr;
size_t chunk_size = 0;

const void* archive_data = nullptr;
size_t archive_size = 0;

uint8_t planned_name[ULB_MAX_NAME_LENGTH + 1];
size_t planned_length = 0;
int planned_renamed = 0;
char planned_text[4 * ULB_MAX_NAME_LENGTH + 1];

bool keep(const void* data, size_t size) {
    if (!entry_whole) return false;
    if (entry_length + size > entry_capacity) {
        size_t capacity = entry_capacity != 0 ? entry_capacity : 1u << 20;
        while (capacity < entry_length + size) {
            if (capacity > SIZE_MAX / 2) return false;
            capacity *= 2;
        }
        auto* grown = static_cast<uint8_t*>(std::realloc(entry_bytes, capacity));
        if (grown == nullptr) return false;
        entry_bytes = grown;
        entry_capacity = capacity;
    }
    std::memcpy(entry_bytes + entry_length, data, size);
    entry_length += size;
    return true;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int web_last_status() { return last_status; }

EMSCRIPTEN_KEEPALIVE const char* web_version() { return ulb_version_string(); }

EMSCRIPTEN_KEEPALIVE const char* web_status_string(int status) {
    return ulb_status_string(status);
}

// ---- reading ----------------------------------------------------------------------------

EMSCRIPTEN_KEEPALIVE ulb_reader* web_reader_open(const void* data, double size, int salvage) {
    ulb_reader* reader = ulb_reader_new();
    if (reader == nullptr) {
        last_status = ULB_E_MEMORY;
        return nullptr;
    }
    // No decoding threads: a page from a plain static server has no shared memory for them.
    last_status = ulb_reader_set_threads(reader, 1);
    if (last_status == ULB_OK) last_status = ulb_reader_set_salvage(reader, salvage);
    if (last_status == ULB_OK)
        last_status = ulb_reader_open_memory(reader, data, static_cast<size_t>(size));
    return reader;
}

EMSCRIPTEN_KEEPALIVE void web_reader_free(ulb_reader* reader) { ulb_reader_free(reader); }

EMSCRIPTEN_KEEPALIVE const char* web_reader_error(const ulb_reader* reader) {
    return ulb_reader_error(reader);
}

EMSCRIPTEN_KEEPALIVE double web_reader_fault_offset(const ulb_reader* reader) {
    const ulb_fault* fault = ulb_reader_fault(reader);
    return fault != nullptr ? static_cast<double>(fault->offset) : 0;
}

EMSCRIPTEN_KEEPALIVE double web_reader_position(const ulb_reader* reader) {
    return static_cast<double>(ulb_reader_position(reader));
}

EMSCRIPTEN_KEEPALIVE double web_reader_archive_length(const ulb_reader* reader) {
    return static_cast<double>(ulb_reader_archive_length(reader));
}

// The next entry, or NULL at the end (status ULB_END) or on an error (its status).
EMSCRIPTEN_KEEPALIVE const ulb_entry* web_reader_next(ulb_reader* reader) {
    const ulb_entry* entry = nullptr;
    last_status = ulb_reader_next(reader, &entry);
    return last_status == ULB_OK ? entry : nullptr;
}

EMSCRIPTEN_KEEPALIVE int web_reader_skip(ulb_reader* reader) {
    return last_status = ulb_reader_skip(reader);
}

// One decoded chunk: ULB_OK with web_chunk_data/size, ULB_END when the entry is complete.
EMSCRIPTEN_KEEPALIVE int web_reader_read(ulb_reader* reader) {
    chunk_data = nullptr;
    chunk_size = 0;
    return last_status = ulb_reader_read(reader, &chunk_data, &chunk_size);
}

EMSCRIPTEN_KEEPALIVE const void* web_chunk_data() { return chunk_data; }
EMSCRIPTEN_KEEPALIVE double web_chunk_size() { return static_cast<double>(chunk_size); }

// The whole entry, decoded in one call: ULB_OK once it is complete (the entry's valid field
// then holds the verdict), or the error that stopped it. Its bytes are in web_entry_bytes
// unless memory ran out for them (web_entry_whole 0).
EMSCRIPTEN_KEEPALIVE int web_reader_read_entry(ulb_reader* reader) {
    entry_length = 0;
    entry_whole = 1;
    for (;;) {
        const void* data = nullptr;
        size_t size = 0;
        int status = ulb_reader_read(reader, &data, &size);
        if (status == ULB_END) return last_status = ULB_OK;
        if (status != ULB_OK) return last_status = status;
        if (!keep(data, size)) entry_whole = 0;
    }
}

EMSCRIPTEN_KEEPALIVE const void* web_entry_bytes() { return entry_bytes; }
EMSCRIPTEN_KEEPALIVE double web_entry_length() { return static_cast<double>(entry_length); }
EMSCRIPTEN_KEEPALIVE int web_entry_whole() { return entry_whole; }

// Lets go of the test's buffer once a run is over, so the heap can serve the next archive.
EMSCRIPTEN_KEEPALIVE void web_entry_release() {
    std::free(entry_bytes);
    entry_bytes = nullptr;
    entry_capacity = 0;
    entry_length = 0;
}

// The entry's numbers, in the order the worker's ENTRY_FIELDS names them (21).
EMSCRIPTEN_KEEPALIVE void web_entry_info(const ulb_entry* entry, double* out) {
    const double fields[] = {
        static_cast<double>(entry->kind),
        static_cast<double>(entry->offset),
        static_cast<double>(entry->raw_name_length),
        static_cast<double>(entry->selected),
        static_cast<double>(entry->length),
        static_cast<double>(entry->size),
        static_cast<double>(entry->stored),
        static_cast<double>(entry->blocks),
        static_cast<double>(entry->methods),
        static_cast<double>(entry->dos_date_time),
        static_cast<double>(entry->date_time.year),
        static_cast<double>(entry->date_time.month),
        static_cast<double>(entry->date_time.day),
        static_cast<double>(entry->date_time.hour),
        static_cast<double>(entry->date_time.minute),
        static_cast<double>(entry->date_time.second),
        static_cast<double>(entry->mtime),
        static_cast<double>(entry->checksum),
        static_cast<double>(entry->valid),
        static_cast<double>(entry->decoded_size),
        static_cast<double>(entry->decoded_checksum),
    };
    std::memcpy(out, fields, sizeof fields);
}

EMSCRIPTEN_KEEPALIVE const char* web_entry_name(const ulb_entry* entry) {
    return entry->name != nullptr ? entry->name : "";
}
EMSCRIPTEN_KEEPALIVE const char* web_entry_shown_name(const ulb_entry* entry) {
    return entry->shown_name != nullptr ? entry->shown_name : "";
}
EMSCRIPTEN_KEEPALIVE const uint8_t* web_entry_raw_name(const ulb_entry* entry) {
    return entry->raw_name;
}
EMSCRIPTEN_KEEPALIVE const char* web_entry_damage(const ulb_entry* entry) {
    return entry->damage != nullptr ? entry->damage : "";
}

}  // extern "C"

namespace {

// The archive's bytes live in the heap for as long as the page shows it: one copy, in place,
// which every reader of it (listing, test, salvage, saving) opens again.
//
// malloc never asks sbrk for 2 GiB or more at once (sbrk's increment is signed), so a large
// archive gets a region of its own straight from sbrk, in steps, kept for the next large one.
// It is never given back, but it is reused, and grown in place while it is the heap's top.
constexpr size_t LARGE_ARCHIVE = size_t{1} << 30;
constexpr size_t SBRK_STEP = size_t{1} << 30;
char* region = nullptr;
size_t region_size = 0;

void* large_region(size_t size) {
    if (region != nullptr && size <= region_size) return region;
    char* top = static_cast<char*>(sbrk(0));
    if (region == nullptr || region + region_size != top) {
        region = top;  // a region that is no longer the top stays as it is, unused
        region_size = 0;
    }
    while (region_size < size) {
        size_t step = size - region_size < SBRK_STEP ? size - region_size : SBRK_STEP;
        if (sbrk(static_cast<intptr_t>(step)) == reinterpret_cast<void*>(-1)) return nullptr;
        region_size += step;
    }
    return region;
}

void release_archive() {
    if (archive_data != region) std::free(const_cast<void*>(archive_data));
    archive_data = nullptr;
    archive_size = 0;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void* web_archive_reserve(double size) {
    release_archive();
    const auto bytes = static_cast<size_t>(size);
    // One byte more, so that an empty file still gets an address of its own.
    void* data = bytes >= LARGE_ARCHIVE ? large_region(bytes) : std::malloc(bytes + 1);
    if (data == nullptr) return nullptr;
    archive_data = data;
    archive_size = bytes;
    return data;
}

EMSCRIPTEN_KEEPALIVE void web_archive_release() { release_archive(); }

// ---- writing ----------------------------------------------------------------------------

EMSCRIPTEN_KEEPALIVE ulb_writer* web_writer_open(int level, int dos_names) {
    ulb_writer* writer = ulb_writer_new();
    if (writer == nullptr) {
        last_status = ULB_E_MEMORY;
        return nullptr;
    }
    last_status = ulb_writer_set_threads(writer, 1);
    if (last_status == ULB_OK) last_status = ulb_writer_set_level(writer, level);
    if (last_status == ULB_OK)
        last_status = ulb_writer_set_names(writer, dos_names ? ULB_NAMES_DOS : ULB_NAMES_CP437);
    if (last_status == ULB_OK) last_status = ulb_writer_open_memory(writer);
    return writer;
}

EMSCRIPTEN_KEEPALIVE int web_writer_begin(ulb_writer* writer, const char* name, double mtime) {
    return last_status = ulb_writer_begin_entry(writer, name, static_cast<int64_t>(mtime));
}

EMSCRIPTEN_KEEPALIVE int web_writer_write(ulb_writer* writer, const void* data, double size) {
    return last_status = ulb_writer_write(writer, data, static_cast<size_t>(size));
}

EMSCRIPTEN_KEEPALIVE int web_writer_end(ulb_writer* writer) {
    return last_status = ulb_writer_end_entry(writer);
}

EMSCRIPTEN_KEEPALIVE int web_writer_finish(ulb_writer* writer) {
    return last_status = ulb_writer_finish(writer);
}

// The finished archive's address; its size in web_chunk_size.
EMSCRIPTEN_KEEPALIVE const void* web_writer_memory(const ulb_writer* writer) {
    chunk_data = nullptr;
    chunk_size = 0;
    last_status = ulb_writer_memory(writer, &chunk_data, &chunk_size);
    return chunk_data;
}

EMSCRIPTEN_KEEPALIVE const char* web_writer_error(const ulb_writer* writer) {
    return ulb_writer_error(writer);
}

EMSCRIPTEN_KEEPALIVE void web_writer_free(ulb_writer* writer) { ulb_writer_free(writer); }

// ---- names ------------------------------------------------------------------------------

EMSCRIPTEN_KEEPALIVE ulb_names* web_names_new(int dos_names) {
    return ulb_names_new(dos_names ? ULB_NAMES_DOS : ULB_NAMES_CP437);
}

EMSCRIPTEN_KEEPALIVE void web_names_free(ulb_names* names) { ulb_names_free(names); }

// What a file's name becomes as stored, as the writer would make it: the status, and on
// success the stored name as UTF-8 in web_planned_name (web_planned_renamed when it differs).
EMSCRIPTEN_KEEPALIVE int web_names_make(ulb_names* names, const char* name) {
    planned_length = 0;
    planned_renamed = 0;
    planned_text[0] = '\0';
    last_status = ulb_names_make(names, name, planned_name, &planned_length, &planned_renamed);
    if (last_status == ULB_OK)
        ulb_name_to_utf8(planned_text, sizeof planned_text, planned_name, planned_length);
    return last_status;
}

EMSCRIPTEN_KEEPALIVE const char* web_planned_name() { return planned_text; }
EMSCRIPTEN_KEEPALIVE int web_planned_renamed() { return planned_renamed; }

}  // extern "C"
