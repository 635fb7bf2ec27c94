// The library as the page's worker calls it: flat functions of numbers and pointers, so that
// JavaScript never needs to know the layout of the library's structs or pass a 64-bit integer
// across the boundary (sizes, offsets and times travel as doubles, exact up to 2^53).
//
// The worker is single-threaded and makes one call at a time, so the results that do not fit
// in a return value (a chunk's address, the last status) wait in this file's statics until
// the next call.
//
// The archive is never copied into the heap: the library reads the worker's File through
// ulb_io's read_at, which asks the worker (Module.ulbReadAt, File.slice read with
// FileReaderSync) for the bytes it needs. Offsets cross into JavaScript as doubles, exact up to
// 2^53 bytes (8 PiB), so no 64-bit integer crosses the boundary and the build needs no BigInt.
#include <emscripten/emscripten.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "ulb.h"

// Asks the worker for up to size bytes of its File at offset into buffer: the count (0 only
// past the end) or -1 when the File cannot be read (it changed or went away since it was
// chosen).
EM_JS(double, js_read_at, (double offset, void* buffer, double size), {
    return Module['ulbReadAt'](offset, buffer >>> 0, size);
});

// Tells the worker how far the reading has got; nonzero when the page asked to stop.
EM_JS(int, js_progress, (double done, double total), {
    return Module['ulbProgress'](done, total);
});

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

uint8_t planned_name[ULB_MAX_NAME_LENGTH + 1];
size_t planned_length = 0;
int planned_renamed = 0;
char planned_text[4 * ULB_MAX_NAME_LENGTH + 1];
char file_name[4 * ULB_MAX_NAME_LENGTH + 1];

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

// ---- the File, read in place ---------------------------------------------------------

constexpr int HEADER_SIZE = 4;

// What a reader reads: a range of the File, start to end, alone or behind a made-up length
// field (made_header), so that a found archive, or an entry on its own, reads as an archive.
struct FileView {
    uint64_t start = 0;
    uint64_t end = 0;
    bool made_header = false;
    uint8_t header[HEADER_SIZE] = {};
};

std::unordered_map<const ulb_reader*, FileView*> views;

uint64_t view_size(const FileView& view) {
    return (view.made_header ? HEADER_SIZE : 0) + view.end - view.start;
}

// The library asks for 16 KiB at a time as it walks headers; each request that crossed into
// JavaScript would cost a slice and a read, so the File is read a megabyte at a time and the
// small requests are served from the last one.
constexpr size_t CACHE_SIZE = size_t{8} << 20;
uint8_t* cache = nullptr;
uint64_t cache_start = 0;
size_t cache_length = 0;

// Up to size bytes of the File at offset, none at or past end.
int64_t file_read(uint64_t offset, uint8_t* buffer, size_t size, uint64_t end) {
    size_t done = 0;
    while (done < size && offset < end) {
        if (offset >= cache_start && offset < cache_start + cache_length) {
            size_t held = static_cast<size_t>(cache_start + cache_length - offset);
            size_t take = held < size - done ? held : size - done;
            if (take > end - offset) take = static_cast<size_t>(end - offset);
            std::memcpy(buffer + done, cache + (offset - cache_start), take);
            done += take;
            offset += take;
            continue;
        }
        uint64_t left = end - offset;
        size_t want = size - done;
        if (want >= CACHE_SIZE || (cache == nullptr && !(cache = static_cast<uint8_t*>(std::malloc(CACHE_SIZE))))) {
            // A large read (salvage's window, a stored payload) goes straight to its place.
            if (want > left) want = static_cast<size_t>(left);
            double got = js_read_at(static_cast<double>(offset), buffer + done, static_cast<double>(want));
            if (got < 0) break;
            if (got == 0) return static_cast<int64_t>(done);
            done += static_cast<size_t>(got);
            offset += static_cast<uint64_t>(got);
            continue;
        }
        size_t fill = left < CACHE_SIZE ? static_cast<size_t>(left) : CACHE_SIZE;
        cache_length = 0;
        double got = js_read_at(static_cast<double>(offset), cache, static_cast<double>(fill));
        if (got < 0) break;
        if (got == 0) return static_cast<int64_t>(done);
        cache_start = offset;
        cache_length = static_cast<size_t>(got);
    }
    if (done < size && offset < end) {
        if (done > 0) return static_cast<int64_t>(done);
        errno = EIO;
        return -1;
    }
    return static_cast<int64_t>(done);
}

int64_t view_read_at(void* user, uint64_t offset, void* buffer, size_t size) {
    const auto& view = *static_cast<const FileView*>(user);
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    if (view.made_header) {
        for (; done < size && offset < HEADER_SIZE; ++done, ++offset) out[done] = view.header[offset];
        if (done == size) return static_cast<int64_t>(done);
        offset -= HEADER_SIZE;
    }
    // Past the view's end is past the end, however far the File goes on.
    if (offset >= view.end - view.start) return static_cast<int64_t>(done);
    int64_t got = file_read(view.start + offset, out + done, size - done, view.end);
    if (got < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    return static_cast<int64_t>(done) + got;
}

int tell_progress(void*, uint64_t done, uint64_t total) {
    return js_progress(static_cast<double>(done), static_cast<double>(total));
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int web_last_status() { return last_status; }

EMSCRIPTEN_KEEPALIVE const char* web_version() { return ulb_version_string(); }

EMSCRIPTEN_KEEPALIVE const char* web_status_string(int status) {
    return ulb_status_string(status);
}

// ---- reading ----------------------------------------------------------------------------

// A reader of the bytes start to end of the worker's File; with made_header they are read
// behind four bytes of length field made up here, which count them exactly, so that the entries
// found there by a listing or a scan (a found archive without its header, one entry of a
// salvaged image) are the first thing a reader meets and salvage needs no search to reach them.
EMSCRIPTEN_KEEPALIVE ulb_reader* web_reader_open(double file_size, int salvage, double start, double end,
                                                 int made_header) {
    auto* view = new (std::nothrow) FileView{};
    ulb_reader* reader = view != nullptr ? ulb_reader_new() : nullptr;
    if (reader == nullptr) {
        delete view;
        last_status = ULB_E_MEMORY;
        return nullptr;
    }
    auto size = static_cast<uint64_t>(file_size);
    view->end = static_cast<uint64_t>(end);
    if (view->end > size) view->end = size;
    view->start = static_cast<uint64_t>(start);
    if (view->start > view->end) view->start = view->end;
    view->made_header = made_header != 0;
    if (view->made_header) {
        uint64_t length = view_size(*view);
        auto field = static_cast<uint32_t>(length > UINT32_MAX ? UINT32_MAX : length);
        for (int k = 0; k < HEADER_SIZE; ++k) view->header[k] = static_cast<uint8_t>(field >> (8 * k));
    }
    views[reader] = view;
    // No decoding threads: a page from a plain static server has no shared memory for them.
    last_status = ulb_reader_set_threads(reader, 1);
    if (last_status == ULB_OK) last_status = ulb_reader_set_salvage(reader, salvage);
    if (last_status == ULB_OK) last_status = ulb_reader_set_progress_fn(reader, tell_progress, nullptr);
    if (last_status == ULB_OK) {
        ulb_io io{};
        io.user = view;
        io.read_at = view_read_at;
        io.size = static_cast<int64_t>(view_size(*view));
        last_status = ulb_reader_open_io(reader, &io);
    }
    return reader;
}

EMSCRIPTEN_KEEPALIVE void web_reader_free(ulb_reader* reader) {
    ulb_reader_free(reader);
    auto found = views.find(reader);
    if (found == views.end()) return;
    delete found->second;
    views.erase(found);
}

// The bytes of the File the worker now shows: what was kept of the one before is let go.
EMSCRIPTEN_KEEPALIVE void web_source_changed() {
    cache_start = 0;
    cache_length = 0;
}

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

// The entry that starts at offset, as a listing gave it, reached without reading what lies
// before it; NULL with the status when none starts there.
EMSCRIPTEN_KEEPALIVE const ulb_entry* web_reader_seek_entry(ulb_reader* reader, double offset) {
    const ulb_entry* entry = nullptr;
    last_status = ulb_reader_seek_entry(reader, static_cast<uint64_t>(offset), &entry);
    return last_status == ULB_OK ? entry : nullptr;
}

// The current entry's decoded bytes from position on, for the next web_reader_read.
EMSCRIPTEN_KEEPALIVE int web_reader_seek_data(ulb_reader* reader, double position) {
    return last_status = ulb_reader_seek_data(reader, static_cast<uint64_t>(position));
}

// The next archive found inside the File (ULB_OK, its numbers in out in the order of the
// worker's FOUND_FIELDS), ULB_END after the last, or an error.
EMSCRIPTEN_KEEPALIVE int web_reader_scan(ulb_reader* reader, double* out) {
    ulb_scanned found{};
    last_status = ulb_reader_scan(reader, &found);
    if (last_status != ULB_OK) return last_status;
    const double fields[] = {
        static_cast<double>(found.offset),
        static_cast<double>(found.header),
        static_cast<double>(found.archive_length),
        static_cast<double>(found.length),
        static_cast<double>(found.entries),
        static_cast<double>(found.damaged),
        static_cast<double>(found.whole),
    };
    std::memcpy(out, fields, sizeof fields);
    return last_status;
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

// The entry's numbers, in the order the worker's ENTRY_FIELDS names them (22).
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
        static_cast<double>(entry->partial),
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
// The name a saved entry's file takes, as ulba x names it; "" when it has none of its own.
EMSCRIPTEN_KEEPALIVE const char* web_entry_file_name(const ulb_entry* entry) {
    ulb_entry_file_name(file_name, sizeof file_name, entry, 0);
    return file_name;
}

EMSCRIPTEN_KEEPALIVE const char* web_entry_damage(const ulb_entry* entry) {
    return entry->damage != nullptr ? entry->damage : "";
}

}  // extern "C"

extern "C" {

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
