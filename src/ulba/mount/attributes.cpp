/*
 * Answers queries for a mounted entry's extended attributes by formatting its catalogue fields at
 * the time of the call, so a status settled by a read shows in the next query.
 */
#include "ulba/mount/attributes.h"

#include "ulba/output/listing_text.h"

namespace {

constexpr std::string_view OFFSET = "user.ulb.offset";
constexpr std::string_view METHODS = "user.ulb.methods";
constexpr std::string_view CHECKSUM = "user.ulb.checksum";
constexpr std::string_view STATUS = "user.ulb.status";

}  // namespace

std::string_view attribute_names() {
    // Static because the caller gets a view into it; its length takes in the last NUL, which a C
    // string's would not.
    static const std::string names = std::string(OFFSET) + '\0' + std::string(METHODS) + '\0' +
                                     std::string(CHECKSUM) + '\0' + std::string(STATUS) + '\0';
    return names;
}

std::optional<std::string> attribute_value(const MountEntry& entry, std::string_view name) {
    if (name == OFFSET) return std::to_string(entry.offset);
    if (name == METHODS) return methods_text(entry.methods);
    // A partial entry had no trailer: l shows its checksum as "-" too.
    if (name == CHECKSUM) return entry_status(entry) == STATUS_PARTIAL ? "-" : checksum_text(entry.checksum);
    if (name == STATUS) return std::string(status_word(entry_status(entry)));
    return std::nullopt;
}
