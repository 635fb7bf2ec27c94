/*
 * Adds ".ulb" to an operand when nothing exists at that path and its last component is neither
 * empty nor dotted; others pass through.
 */
#include "ulba/archive_name.h"

#include "platform/platform.h"

std::string resolve_archive_path(const std::string& operand) {
    if (operand == STANDARD_INPUT_NAME) return operand;
    if (platform_path_kind(operand.c_str()) != PATH_NONE) return operand;
    size_t last = operand.find_last_of('/');
    std::string component = last == std::string::npos ? operand : operand.substr(last + 1);
    if (component.find('.') != std::string::npos || component.empty()) return operand;
    return operand + ".ulb";
}
