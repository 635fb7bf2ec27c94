/*
 * Builds names from the text of a path and an offset alone, without looking at the disk.
 */
#include "ulba/commands/scan_names.h"

static std::string last_component(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string image_base(const std::string& image) {
    std::string base = image == "-" ? "stdin" : last_component(image);
    // A path ending in a slash, such as "disks/", leaves an empty component, which becomes
    // "image".
    if (base.empty() || base == "." || base == "..") base = "image";
    return base;
}

std::string saved_name(const std::string& prefix, uint64_t offset) {
    return prefix + "-" + std::to_string(offset) + ".ulb";
}
