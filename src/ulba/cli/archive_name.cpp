/*
 * Settles which path an operand means: with nothing at "v1.2/data" it gives "v1.2/data.ulb", since
 * only the last component is searched for a dot.
 */
#include "ulba/cli/archive_name.h"

#include "front/platform/files.h"

std::string resolve_archive_path(const std::string& operand) {
    if (operand == STANDARD_INPUT_NAME) return operand;
    if (front_path_kind(operand.c_str()) != FRONT_NONE) return operand;
    size_t last = operand.find_last_of('/');
    std::string component = last == std::string::npos ? operand : operand.substr(last + 1);
    if (component.find('.') != std::string::npos || component.empty()) return operand;
    return operand + ".ulb";
}
