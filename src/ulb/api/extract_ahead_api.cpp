// ulb_reader_set_extract and ulb_reader_extracted: the walk of ulb_reader_next with every
// selected entry's file made on threads ahead of what the caller is handed.
#include <new>

#include "platform/platform.h"
#include "ulb/api/extract_ahead.h"
#include "ulb/api/reader_state.h"
#include "ulb/extract/file_name.h"

namespace {

// Entries read ahead at most: a few more than the files in flight, so that entries that are
// not selected never hold the files up.
constexpr size_t MAX_RECORDS = 2 * MAX_FILES;

// The entry as the reader holds it now, into the record's own copy with its own strings.
void copy_entry(ExtractRecord& record, const ulb_reader* reader) {
    record.name = reader->name;
    record.shown = reader->shown;
    record.entry = reader->entry;
    record.entry.name = record.name.c_str();
    record.entry.shown_name = record.shown.c_str();
}

// The archive's fault that stopped the reader, kept until the caller reaches it.
void keep_fault(ExtractRecord& record, const ulb_reader* reader, int status) {
    record.status = status;
    record.fault_what = reader->fault_what;
    record.error_text = reader->error_text;
    record.fault = reader->fault;
    record.fault.what = record.fault_what.c_str();
    record.fault.subject = nullptr;
}

void show_fault(ExtractAhead& ahead, const ulb_fault& fault, const std::string& what,
                const char* subject, const std::string& text) {
    ahead.fault_what = what;
    ahead.fault_subject = subject != nullptr ? subject : "";
    ahead.error_text = text;
    ahead.fault = fault;
    ahead.fault.what = ahead.fault_what.c_str();
    ahead.fault.subject = subject != nullptr ? ahead.fault_subject.c_str() : nullptr;
}

ExtractRecord& newest(ExtractAhead& ahead) {
    return ahead.records[(ahead.head + ahead.count - 1) % ahead.records.size()];
}

ExtractRecord& push(ExtractAhead& ahead) {
    ++ahead.count;
    ExtractRecord& record = newest(ahead);
    record.kind = ExtractRecord::RECORD_ENTRY;
    record.has_file = false;
    record.outcome = ULB_EXTRACTED;
    record.status = ULB_OK;
    record.file_name.clear();
    return record;
}

// One step of the walk read ahead: an entry's header, or one block of a selected entry's data,
// or its end. False when no step can be taken now: too much is in flight, or the walk is over.
bool read_step(ulb_reader* reader) {
    ExtractAhead& ahead = *reader->extracting.ahead;
    FileMakers& makers = ahead.makers;
    if (ahead.step == ExtractAhead::READ_DONE) return false;
    if (ahead.step == ExtractAhead::READ_AT_ENTRY) {
        // Room for the entry, and for its file should it be selected.
        if (ahead.count == ahead.records.size() || !makers.can_begin()) return false;
        ExtractRecord& record = push(ahead);
        const ulb_entry* entry = nullptr;
        int status = reader_next(reader, &entry);
        record.position = reader->position;
        if (status == ULB_END) {
            record.kind = ExtractRecord::RECORD_END;
            ahead.step = ExtractAhead::READ_DONE;
            return true;
        }
        if (status != ULB_OK) {
            record.kind = ExtractRecord::RECORD_FAULT;
            keep_fault(record, reader, status);
            ahead.step = ExtractAhead::READ_DONE;
            return true;
        }
        // An entry not selected is skipped by the next step, as ulb_reader_next skips it.
        if (entry->kind != ULB_KIND_ENTRY || !reader->current_selected) {
            copy_entry(record, reader);
            return true;
        }
        record.file_name = extract_file_name(*entry, ahead.raw_names);
        if (record.file_name.empty()) {
            record.outcome = ULB_EXTRACT_NO_NAME;
            status = reader_skip(reader);
            copy_entry(record, reader);
            record.position = reader->position;
            if (status != ULB_OK) {
                keep_fault(record, reader, status);
                ahead.step = ExtractAhead::READ_DONE;
            }
            return true;
        }
        copy_entry(record, reader);
        record.file = makers.begin(record.file_name.c_str(), reader->hook);
        record.has_file = true;
        ahead.filling = (ahead.head + ahead.count - 1) % ahead.records.size();
        ahead.step = ExtractAhead::READ_IN_DATA;
        return true;
    }
    ExtractRecord& record = ahead.records[ahead.filling];
    RoomResult room = makers.room(record.file);
    if (room == ROOM_WAIT) return false;
    int status;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (room == ROOM_NO_MEMORY) {
        status = reader_stop(reader, UlbFault{ERR_MEMORY, 0, 0, {}});
    } else {
        status = reader_read(reader, &data, &size);
        if (status == ULB_OK) {
            makers.append(record.file, data, size);
            if (reader->extracting.data_fn != nullptr)
                reader->extracting.data_fn(reader->extracting.data_context, &record.entry, data,
                                           size);
            return true;
        }
    }
    record.position = reader->position;
    if (status == ULB_END) {
        copy_entry(record, reader);
        if (reader->extracting.data_fn != nullptr)
            reader->extracting.data_fn(reader->extracting.data_context, &record.entry, nullptr, 0);
        // A partial entry has no trailer, so no time to give its file.
        makers.submit(record.file, reader->entry.partial
                                       ? std::nullopt
                                       : std::optional<int64_t>(static_cast<int64_t>(reader->entry.mtime)));
        ahead.step = ExtractAhead::READ_AT_ENTRY;
        return true;
    }
    // Cut short: its file is never made, and the walk ends with it.
    makers.drop(record.file);
    keep_fault(record, reader, status);
    ahead.step = ExtractAhead::READ_DONE;
    return true;
}

bool is_ready(const ExtractAhead& ahead, const ExtractRecord& record) {
    return !record.has_file || ahead.makers.is_final(record.file);
}

// The record handed out last is done with: its file released (naming goes on past a failure
// only now that the caller has been told of it), and after a fault the walk is over.
void let_go_of_oldest(ExtractAhead& ahead) {
    ExtractRecord& record = ahead.records[ahead.head];
    if (record.has_file) ahead.makers.release(record.file);
    if (record.status != ULB_OK) ahead.stopped = record.status;
    ahead.head = (ahead.head + 1) % ahead.records.size();
    --ahead.count;
    ahead.handed = false;
}

int hand_out(ExtractAhead& ahead, const ulb_entry** entry) {
    ExtractRecord& record = ahead.records[ahead.head];
    ahead.position = record.position;
    switch (record.kind) {
        case ExtractRecord::RECORD_END:
            ahead.ended = true;
            return ULB_END;
        case ExtractRecord::RECORD_FAULT:
            show_fault(ahead, record.fault, record.fault_what, nullptr, record.error_text);
            ahead.stopped = record.status;
            return record.status;
        case ExtractRecord::RECORD_ENTRY: break;
    }
    ahead.handed = true;
    *entry = &record.entry;
    return ULB_OK;
}

}  // namespace

int extract_start(ulb_reader* reader) {
    try {
        reader->extracting.ahead = std::make_unique<ExtractAhead>();
        ExtractAhead& ahead = *reader->extracting.ahead;
        ahead.records.resize(MAX_RECORDS);
        ahead.raw_names = (reader->extracting.flags & ULB_EXTRACT_RAW_NAMES) != 0;
        ahead.position = reader->position;
        ahead.fault.what = "";
        FileMakerSettings settings{reader->extracting.directory,
                                   (reader->extracting.flags & ULB_EXTRACT_REPLACE) != 0,
                                   reader->core.identity,
                                   &reader->link_way,
                                   reader->extracting.file_threads};
        if (ahead.makers.start(settings) != STATUS_OK) throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        reader->extracting.ahead.reset();
        return reader_stop(reader, UlbFault{ERR_MEMORY, 0, 0, {}});
    }
    return ULB_OK;
}

int extract_next(ulb_reader* reader, const ulb_entry** entry) {
    ExtractAhead& ahead = *reader->extracting.ahead;
    if (ahead.handed) let_go_of_oldest(ahead);
    if (ahead.stopped != ULB_OK) return ahead.stopped;
    if (ahead.ended) return ULB_END;
    try {
        for (;;) {
            // As far ahead as the files in flight allow, so that the threads have work while the
            // caller deals with what it is handed.
            while (read_step(reader)) {
            }
            if (ahead.count == 0) break;  // cannot happen: the walk ends with a record
            ExtractRecord& oldest = ahead.records[ahead.head];
            if (is_ready(ahead, oldest)) return hand_out(ahead, entry);
            ahead.makers.wait_final(oldest.file);
        }
    } catch (const std::bad_alloc&) {
        reader_stop(reader, UlbFault{ERR_MEMORY, 0, 0, {}});
    }
    if (reader->step != STEP_STOPPED) reader_stop(reader, UlbFault{ERR_FORMAT, 0, 0, "the walk lost its place"});
    show_fault(ahead, reader->fault, reader->fault_what, nullptr, reader->error_text);
    ahead.stopped = reader->status;
    return ahead.stopped;
}

int ulb_reader_set_extract(ulb_reader* reader, int directory_given, unsigned flags) {
    FileHandle directory_fd = api_directory(directory_given);
    if (reader == nullptr || reader->mode != MODE_CLOSED || reader->core_open ||
        (flags & ~(ULB_EXTRACT_REPLACE | ULB_EXTRACT_RAW_NAMES)) != 0)
        return ULB_E_ARGUMENT;
    reader->extracting.on = true;
    reader->extracting.directory = directory_fd;
    reader->extracting.flags = flags;
    return ULB_OK;
}

int ulb_reader_extracted(ulb_reader* reader, ulb_extracted* result) {
    if (reader == nullptr || result == nullptr || !reader->extracting.ahead ||
        !reader->extracting.ahead->handed)
        return ULB_E_ARGUMENT;
    ExtractAhead& ahead = *reader->extracting.ahead;
    ExtractRecord& record = ahead.records[ahead.head];
    if (record.entry.kind != ULB_KIND_ENTRY) return ULB_E_ARGUMENT;
    if (!record.entry.selected) return ULB_E_NOT_SELECTED;
    *result = ulb_extracted{record.outcome, record.file_name.c_str(), 0, {}};
    reader->extracting.replaced = false;
    if (record.status != ULB_OK) {
        show_fault(ahead, record.fault, record.fault_what, nullptr, record.error_text);
        return record.status;
    }
    if (!record.has_file) return ULB_OK;
    FileOutcome outcome = ahead.makers.outcome(record.file);
    if (outcome.failed) {
        std::string text = record.file_name + ": " + outcome.what;
        if (outcome.system_error != 0)
            text += std::string(": ") + platform_error_text(outcome.system_error);
        show_fault(ahead, ulb_fault{ULB_E_WRITE, 0, outcome.system_error, nullptr, nullptr},
                   outcome.what, record.file_name.c_str(), text);
        return ULB_E_WRITE;
    }
    switch (outcome.commit) {
        case COMMIT_EXISTS: result->outcome = ULB_EXTRACT_KEPT; break;
        case COMMIT_IS_KEEP: result->outcome = ULB_EXTRACT_IS_ARCHIVE; break;
        default:
            result->outcome = ULB_EXTRACTED;
            result->stamped = outcome.stamped ? 1 : 0;
            reader->extracting.replaced = outcome.replaced;
            break;
    }
    return ULB_OK;
}

int ulb_reader_replaced(const ulb_reader* reader) {
    return reader != nullptr && reader->extracting.replaced ? 1 : 0;
}

int ulb_reader_set_extract_data_fn(ulb_reader* reader, ulb_data_fn fn, void* context) {
    if (reader == nullptr || reader->mode != MODE_CLOSED || reader->core_open) return ULB_E_ARGUMENT;
    reader->extracting.data_fn = fn;
    reader->extracting.data_context = context;
    return ULB_OK;
}
