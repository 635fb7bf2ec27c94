/*
 * Serves reads at file offsets from one caller-supplied buffer, filled from a positioned source or
 * a stream's scratch copy, or from bytes already in memory. A start function must set the window
 * up before any other call. Copies are answered from the buffer when it covers them; otherwise
 * they slide it forward through the move, or read past it directly. Both ways end in one read
 * helper, which records the error and its offset in the window.
 */
#include "ulb/salvage/salvage_window.h"

#include <cstring>

#include "ulb/salvage/stream_spool.h"

void window_start(SalvageWindow& window, const ByteSource& source, uint64_t file_size,
                  uint8_t* bytes, size_t capacity) {
    if (const uint8_t* all = source_view_all(source);
        all != nullptr && static_cast<uint64_t>(source.size) == file_size) {
        window_start_memory(window, all, file_size);
        // Put back because window_start_memory has just stored an empty source here.
        window.source = source;
        return;
    }
    window.source = source;
    window.file_size = file_size;
    window.bytes = bytes;
    window.capacity = capacity;
    window.start = 0;
    window.length = 0;
    window.error = 0;
    window.error_offset = 0;
    window.whole = false;
    window.stream = nullptr;
    window.moved = nullptr;
    window.moved_context = nullptr;
}

void window_start_stream(SalvageWindow& window, StreamSpool* stream, uint8_t* bytes,
                         size_t capacity) {
    window_start(window, ByteSource{}, stream->known_size(), bytes, capacity);
    // Set only after window_start, which clears the stream pointer.
    window.stream = stream;
}

void window_start_memory(SalvageWindow& window, const uint8_t* data, uint64_t size) {
    window_start(window, ByteSource{}, size, nullptr, 0);
    window.bytes = const_cast<uint8_t*>(data);
    window.capacity = static_cast<size_t>(size);
    window.length = static_cast<size_t>(size);
    window.whole = true;
}

// A stream's failure (its read, its scratch copy) is told by the walk from the stream; the
// window only stops.
static bool read_file_at(SalvageWindow& window, uint64_t offset, uint8_t* dst, size_t count,
                         size_t* done) {
    if (window.stream != nullptr) {
        bool read = window.stream->read_at(offset, dst, count, done);
        // The read may have met the stream's end, so the size is taken again even when it failed.
        window.file_size = window.stream->known_size();
        if (read) return true;
        window.error = WINDOW_STREAM_FAILED;
        window.error_offset = offset + *done;
        return false;
    }
    int error;
    if (source_read_at(window.source, offset, dst, count, done, &error)) return true;
    window.error = error;
    window.error_offset = offset + *done;
    return false;
}

bool window_reaches(SalvageWindow& window, uint64_t end) {
    // While a stream's size is unknown, only the spool can tell, by copying up to end.
    if (window.stream == nullptr || end <= window.file_size) return end <= window.file_size;
    bool reaches = window.stream->reaches(end);
    window.file_size = window.stream->known_size();
    if (!reaches && window.stream->failed()) {
        window.error = WINDOW_STREAM_FAILED;
        window.error_offset = end;
    }
    return reaches;
}

bool window_move(SalvageWindow& window, uint64_t offset) {
    if (window.whole) return true;
    size_t kept = 0;
    if (offset >= window.start && offset < window_end(window)) {
        kept = static_cast<size_t>(window_end(window) - offset);
        // With start 1000, length 500 and offset 1200, the last 300 bytes slide down from index
        // 200 and reading resumes at 1500. The ranges can overlap, hence memmove.
        std::memmove(window.bytes, window.bytes + (offset - window.start), kept);
    }
    window.start = offset;
    // Start and length already agree with the buffer here, so a stop or a failed read below leaves
    // a consistent window.
    window.length = kept;
    if (window.moved != nullptr && !window.moved(window.moved_context, offset)) {
        window.error = WINDOW_CANCELED;
        window.error_offset = offset;
        return false;
    }
    uint64_t left = offset < window.file_size ? window.file_size - offset : 0;
    size_t want = left < window.capacity ? static_cast<size_t>(left) : window.capacity;
    if (want <= kept) return true;
    size_t got;
    bool ok = read_file_at(window, offset + kept, window.bytes + kept, want - kept, &got);
    window.length = kept + got;
    if (ok && got < want - kept) {
        // A stream's end, seen just now.
        if (window.stream != nullptr && window.file_size == window_end(window)) return true;
        // The file shrank since its size was taken: an end the walk cannot go past.
        window.error_offset = window_end(window);
        return false;
    }
    return ok;
}

bool window_copy(SalvageWindow& window, uint64_t offset, void* dst, size_t count, bool follow) {
    // Subtracting, once offset is known to be within the file, avoids the overflow that offset +
    // count could have.
    if (offset > window.file_size || count > window.file_size - offset) return false;
    // A count above the capacity could never fit, so it leaves the window in place and is read
    // directly.
    if (!window_holds(window, offset, count) && follow && count <= window.capacity) {
        if (!window_move(window, offset)) return false;
    }
    if (window_holds(window, offset, count)) {
        std::memcpy(dst, window.bytes + (offset - window.start), count);
        return true;
    }
    size_t got;
    // A stream that ended during the move above gives a short count here, which is reported as
    // false.
    return read_file_at(window, offset, static_cast<uint8_t*>(dst), count, &got) && got == count;
}
