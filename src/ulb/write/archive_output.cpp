/*
 * Gathers an archive's bytes and hands them to a sink at increasing offsets, then goes back to
 * offset 0 to stamp the length. One of the begin calls resets the state, picks the sink and
 * appends a blank header; appends follow, and finish or abandon ends it. Between successful calls,
 * length equals sunk plus used.
 */
#include "ulb/write/archive_output.h"

#include <cstring>

#include "ulb/format/format.h"

// Has to run before the sink is made: the sinks are built from the addresses of out's own members,
// which this resets. For the same reason out must stay in place while its sink is in use.
static void clear(ArchiveOutput* out, OutputKind kind, uint8_t* buffer, ByteSink sink) {
    *out = ArchiveOutput{};
    out->kind = kind;
    out->buffer = buffer;
    out->sink = sink;
}

// Goes through output_append so that the header counts in length and the data after it lands at
// the right offset.
static status_code append_header(ArchiveOutput* out) {
    const uint8_t header[ARCHIVE_HEADER_SIZE] = {};
    return output_append(out, header, sizeof header);
}

status_code output_begin(ArchiveOutput* out, const char* path, uint8_t* buffer,
                         TemporaryNameHook hook, bool replace, bool break_links, bool wait) {
    clear(out, OUTPUT_PATH, buffer, ByteSink{});
    out->sink = path_sink(&out->path);
    status_code status = path_begin(&out->path, path, hook, replace, break_links, wait, &out->error);
    // Refused, the archive that was to be replaced may still be locked (path_begin says when);
    // output_abandon lets it go.
    return status != STATUS_OK ? status : append_header(out);
}

status_code output_begin_fd(ArchiveOutput* out, FileHandle file, uint8_t* buffer) {
    clear(out, OUTPUT_HANDLE, buffer, ByteSink{});
    out->sink = handle_sink(&out->handle);
    if (status_code status = handle_output_begin(&out->handle, file, &out->error)) return status;
    return append_header(out);
}

// Unbuffered: the sink is memory already, and a buffer in front of it would copy every byte
// once more.
status_code output_begin_memory(ArchiveOutput* out) {
    clear(out, OUTPUT_MEMORY, nullptr, ByteSink{});
    out->sink = memory_sink(&out->memory);
    return append_header(out);
}

status_code output_begin_sink(ArchiveOutput* out, const CallerOutput& caller, uint8_t* buffer) {
    clear(out, OUTPUT_SINK, buffer, ByteSink{});
    // Copied first, since the sink is made from out's copy and not from the argument.
    out->caller = caller;
    out->sink = caller_sink(&out->caller);
    return append_header(out);
}

static status_code sink_write(ArchiveOutput* out, uint64_t offset, const void* data, size_t size) {
    return out->sink.write_at(out->sink.user, offset, data, size, &out->error);
}

// The sink's word, once: whether what it took is the archive.
static status_code sink_finish(ArchiveOutput* out, bool ok) {
    if (out->sink_told || out->sink.finish == nullptr) return STATUS_OK;
    // Set before the call, so a finish that fails is not repeated when output_abandon follows.
    out->sink_told = true;
    return out->sink.finish(out->sink.user, ok, &out->error);
}

static status_code flush_buffer(ArchiveOutput* out) {
    if (out->used == 0) return STATUS_OK;
    status_code status = sink_write(out, out->sunk, out->buffer, out->used);
    // Advances even when the write failed: those bytes are dropped, not tried again.
    out->sunk += out->used;
    out->used = 0;
    return status;
}

status_code output_append(ArchiveOutput* out, const void* bytes, size_t count) {
    // Checked before anything changes, so a refused append leaves the output as it was. A total of
    // exactly 4294967295 bytes still passes.
    if (out->length + count > UINT32_MAX) return ERR_ARCHIVE_TOO_LARGE;
    auto src = static_cast<const uint8_t*>(bytes);
    out->length += count;
    if (out->buffer == nullptr) {
        if (count == 0) return STATUS_OK;
        status_code status = sink_write(out, out->sunk, src, count);
        out->sunk += count;
        return status;
    }
    // With 1048000 bytes buffered and 1000 to add, 576 fill the buffer, it is flushed, and 424
    // start the next one. Flushing as soon as it is full keeps room above 0.
    while (count > 0) {
        size_t room = OUTPUT_BUFFER_SIZE - out->used;
        size_t n = count < room ? count : room;
        std::memcpy(out->buffer + out->used, src, n);
        out->used += n;
        src += n;
        count -= n;
        if (out->used == OUTPUT_BUFFER_SIZE) {
            if (status_code status = flush_buffer(out)) return status;
        }
    }
    return STATUS_OK;
}

void output_abandon(ArchiveOutput* out) {
    sink_finish(out, false);
    output_release(out);
}

void output_release(ArchiveOutput* out) { memory_output_release(&out->memory); }

status_code output_finish(ArchiveOutput* out) {
    uint8_t header[ARCHIVE_HEADER_SIZE];
    store_le32(header, static_cast<uint32_t>(out->length));
    // The blank header may still be in the buffer; flushed after the stamp, it would overwrite the
    // length.
    status_code status = flush_buffer(out);
    if (status == STATUS_OK) status = sink_write(out, 0, header, sizeof header);
    if (status != STATUS_OK) {
        sink_finish(out, false);
        return status;
    }
    return sink_finish(out, true);
}
