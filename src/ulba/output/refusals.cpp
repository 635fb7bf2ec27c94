#include "ulba/output/refusals.h"

#include "ulba/output/messages.h"

const char* refusal_text(int status) {
    switch (status) {
        case ULB_E_NAME_EMPTY: return "Entry Name Is Empty";
        case ULB_E_NAME_LENGTH: return "Entry Name Longer Than 14 Characters";
        case ULB_E_NAME_SEPARATOR: return "Entry Name Holds \\ Or :";
        case ULB_E_NAME_CHARSET: return "Entry Name Holds A Character Outside Code Page 437";
        case ULB_E_NAME_CONTROL: return "Entry Name Holds A Control Character (--raw-names keeps it)";
        case ULB_E_NAME_REPEATED: return "Entry Name Repeats An Earlier One";
        case ULB_E_IS_DIRECTORY: return "Source Is A Directory";
        case ULB_E_NOT_FILE: return "Source Is Not A Regular File";
        case ULB_E_EXISTS: return "Archive Exists (-f Replaces It)";
        case ULB_E_TOO_LARGE: return "Too Large For An Entry (4 GiB - 1 Bytes At Most)";
        default: return nullptr;
    }
}

void say_refusal(int status, const std::string& subject, int system_error) {
    if (status == ULB_E_MEMORY) return say_out_of_memory();
    const char* action = status == ULB_E_OPEN    ? "cannot open"
                         : status == ULB_E_READ  ? "cannot read"
                         : status == ULB_E_WRITE ? "cannot write"
                                                 : nullptr;
    if (action != nullptr) return say_system_error(action, quoted(subject), system_error);
    const char* text = refusal_text(status);
    say_error(quoted(subject) + ": " + (text != nullptr ? text : ulb_status_string(status)));
}

void say_writer_failure(const ulb_writer* writer, const std::string& archive) {
    const ulb_fault& fault = *ulb_writer_fault(writer);
    std::string subject = fault.subject != nullptr ? fault.subject : archive;
    switch (fault.status) {
        case ULB_E_OPEN:
            // The archive's file that cannot be made or updated, or a source that cannot be
            // opened; the writer says which.
            return say_system_error(fault.what[0] != '\0' ? fault.what
                                    : subject == archive ? "cannot create"
                                                         : "cannot open",
                                    quoted(subject), fault.system_error);
        case ULB_E_NOT_FILE:
            if (subject == archive)
                return say_error(quoted(subject) +
                                 ": Archive Is Not A Regular File (-f Replaces Only Files)");
            break;
        case ULB_E_IS_DIRECTORY:
            if (subject == archive) return say_error(quoted(subject) + ": is a directory");
            break;
        case ULB_E_LINKED:
            return say_error(quoted(subject) + ": " + fault.what +
                             " (--break-links replaces it all the same)");
        case ULB_E_CHANGED: return say_error(quoted(subject) + ": " + fault.what);
        case ULB_E_WRITE:
            // The writer says whether the archive was written all the same.
            if (subject == archive && fault.what[0] != '\0')
                return say_system_error(fault.what, quoted(subject), fault.system_error);
            break;
        case ULB_E_TRUNCATED:
        case ULB_E_FORMAT:
            return say_error("cannot update " + quoted(archive) + ": " + fault.what);
        default: break;
    }
    say_refusal(fault.status, subject, fault.system_error);
}
