/*
 * Settles which file an operand means by looking at what stands on disk before its spelling. Both
 * public functions go through takes_extension, so the archive a hint names is the one
 * resolve_archive_path would otherwise have tried.
 */
#include "ulba/cli/archive_name.h"

#include "front/platform/files.h"
#include "ulba/output/messages.h"

namespace {

// Whether ".ulb" is appended to the operand when nothing stands at it.
bool takes_extension(const std::string& operand) {
    size_t last = operand.find_last_of('/');
    std::string component = last == std::string::npos ? operand : operand.substr(last + 1);
    // "dir.d/data" takes the extension, as only "data" is searched; "data/" has an empty last
    // component.
    return !component.empty() && component.find('.') == std::string::npos;
}

}  // namespace

std::string resolve_archive_path(const std::string& operand) {
    if (operand == STANDARD_INPUT_NAME) return operand;
    if (front_path_kind(operand.c_str()) != FRONT_NONE) return operand;
    return takes_extension(operand) ? operand + ".ulb" : operand;
}

std::string archive_beside(const std::string& operand) {
    if (!takes_extension(operand) || front_path_kind(operand.c_str()) != FRONT_DIRECTORY) return "";
    std::string archive = operand + ".ulb";
    if (front_path_kind(archive.c_str()) != FRONT_FILE) return "";
    return "; " + quoted(archive) + " is there";
}
