/*
 * Turns status codes from the archive library into the words that the user reads. Two lookup
 * tables give the reason for a refusal and the option that gets past it, and the functions after
 * them build whole messages from these. refused_source_line returns its text for the caller to
 * print, while say_refusal and say_writer_failure report at once. The writer's failures get their
 * own wording first where the archive itself or the writer's detail matters, and the rest go on to
 * say_refusal.
 */
#include "ulba/output/refusals.h"

#include "front/platform/process.h"
#include "ulba/output/messages.h"

// A new status needs a case here only if the library's own text is not good enough: on nullptr
// both callers fall back to ulb_status_string.
const char* refusal_text(int status) {
    switch (status) {
        case ULB_E_NAME_EMPTY: return "an empty name";
        case ULB_E_NAME_LENGTH: return "a name longer than 14 characters";
        case ULB_E_NAME_SEPARATOR: return "a name with \\ or : in it";
        case ULB_E_NAME_CHARSET: return "a name with a character that code page 437 lacks";
        case ULB_E_NAME_CONTROL: return "a name with a control character in it";
        case ULB_E_NAME_REPEATED: return "the same name as an earlier file";
        case ULB_E_IS_DIRECTORY: return "a directory";
        case ULB_E_NOT_FILE: return "not a regular file";
        case ULB_E_EXISTS: return "an archive appeared at the name meanwhile, and is kept";
        case ULB_E_TOO_LARGE: return "too large for an entry (4 GiB - 1 bytes at most)";
        default: return nullptr;
    }
}

// A status may have a reason in refusal_text and no option here, as ULB_E_NAME_EMPTY does; the
// line is then built without one.
const char* refusal_way_out(int status) {
    switch (status) {
        case ULB_E_NAME_LENGTH:
        case ULB_E_NAME_SEPARATOR:
        case ULB_E_NAME_CHARSET:
        case ULB_E_NAME_REPEATED: return "--dos-names makes 8.3 names";
        case ULB_E_NAME_CONTROL: return "--raw-names keeps it, --dos-names makes 8.3 names";
        case ULB_E_IS_DIRECTORY: return "-r adds a directory's files";
        default: return nullptr;
    }
}

std::string refused_source_line(int status, const std::string& subject, int system_error,
                                bool skipped) {
    std::string line;
    if (status == ULB_E_OPEN || status == ULB_E_READ) {
        // The way out of a file that cannot be read is the file's own.
        std::string reason = system_error != 0 ? front_error_text(system_error) : "";
        if (skipped) return quoted(subject) + ": " + reason + "; skipped";
        line = (status == ULB_E_OPEN ? "cannot open " : "cannot read ") + quoted(subject);
        return system_error != 0 ? line + ": " + reason : line;
    }
    const char* text = refusal_text(status);
    line = quoted(subject) + ": " + (text != nullptr ? text : ulb_status_string(status));
    const char* way_out = refusal_way_out(status);
    // With ULB_E_IS_DIRECTORY and the subject docs this gives "'docs': a directory; skipped (-r
    // adds a directory's files)".
    if (skipped) return way_out != nullptr ? line + "; skipped (" + way_out + ")" : line + "; skipped";
    // The separator belongs to the hint, so that without a way out the brackets hold the -k advice
    // alone.
    std::string hint = way_out != nullptr ? std::string(way_out) + "; " : std::string();
    return line + " (" + hint + "-k skips what cannot be added)";
}

void say_refusal(int status, const std::string& subject, int system_error) {
    // Tested first because running out of memory is not about the subject, which the lines below
    // would name.
    if (status == ULB_E_MEMORY) return say_out_of_memory();
    const char* action = status == ULB_E_OPEN    ? "cannot open"
                         : status == ULB_E_READ  ? "cannot read"
                         : status == ULB_E_WRITE ? "cannot write"
                                                 : nullptr;
    // These three statuses carry a system error, so they leave before the lookup in refusal_text,
    // which has no words for them.
    if (action != nullptr) return say_system_error(action, quoted(subject), system_error);
    const char* text = refusal_text(status);
    say_error(quoted(subject) + ": " + (text != nullptr ? text : ulb_status_string(status)));
}

void say_writer_failure(const ulb_writer* writer, const std::string& archive) {
    const ulb_fault& fault = *ulb_writer_fault(writer);
    // A fault without a subject is put down to the archive, which also makes the comparisons below
    // choose the archive's wording.
    std::string subject = fault.subject != nullptr ? fault.subject : archive;
    switch (fault.status) {
        case ULB_E_OPEN:
            // The archive's file that cannot be made or updated, or a source that cannot be
            // opened; the writer says which.
            return say_system_error(fault.what[0] != '\0' ? fault.what
                                    : subject == archive ? "cannot create"
                                                         : "cannot open",
                                    quoted(subject), fault.system_error);
        // Only the archive is answered here; a source with the same status breaks out to
        // say_refusal and gets the words of refusal_text.
        case ULB_E_NOT_FILE:
            if (subject == archive) return say_error(quoted(subject) + ": " + ARCHIVE_NOT_FILE);
            break;
        case ULB_E_IS_DIRECTORY:
            if (subject == archive) return say_error(quoted(subject) + ": is a directory");
            break;
        case ULB_E_LINKED:
            return say_error(quoted(subject) + ": " + fault.what +
                             " (-f or --break-links replaces it all the same)");
        case ULB_E_CHANGED: return say_error(quoted(subject) + ": " + fault.what);
        case ULB_E_TRUNCATED:
        case ULB_E_FORMAT:
            // Names the archive whatever the fault's subject is, since it is the update that
            // cannot go on.
            return say_error("cannot update " + quoted(archive) + ": " + fault.what);
        default: break;
    }
    say_refusal(fault.status, subject, fault.system_error);
}
