#include "ulba/output/entry_check.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "ulba/output/listing_text.h"
#include "ulba/output/messages.h"

// An empty result means that both values match, which verdict_line takes as OK.
static std::string faults_of(const ulb_entry& entry) {
    bool size = !size_matches(entry);
    bool checksum = !checksum_matches(entry);
    return size && checksum ? "size, checksum" : size ? "size" : checksum ? "checksum" : "";
}

std::string verdict_line(const ulb_entry& entry, const std::string& shown, bool verbose) {
    std::string faults = faults_of(entry);
    std::string line = faults.empty() ? "OK       " + shown : "INVALID  " + shown + " (" + faults + ")";
    // Replaces the verdict made above, since a partial entry has no trailer to be compared with.
    if (entry.partial) {
        char kept[48];
        std::snprintf(kept, sizeof kept, " (%" PRIu64 " bytes kept)", entry.decoded_size);
        line = "PARTIAL  " + shown + kept;
    }
    if (verbose) {
        char detail[96];
        std::snprintf(detail, sizeof detail, "  %" PRIu64 " bytes, %" PRIu32 " block%s at offset %" PRIu64,
                      entry.decoded_size, entry.blocks, entry.blocks == 1 ? "" : "s", entry.offset);
        line += detail;
    }
    return line + "\n";
}

void warn_invalid(const ulb_entry& entry, const std::string& shown,
                  const std::string& archive_shown) {
    // Goes first, because the comparisons below would quote trailer values that a partial entry
    // lacks.
    if (entry.partial) return warn_partial(entry, shown, archive_shown, false);
    std::string text = "'" + shown + "' in " + archive_shown + " is invalid:";
    char detail[96];
    if (!size_matches(entry)) {
        std::snprintf(detail, sizeof detail, " it decodes to %" PRIu64 " bytes, its trailer says %" PRIu32 ";",
                      entry.decoded_size, entry.size);
        text += detail;
    }
    if (!checksum_matches(entry)) {
        text += " its checksum is " + checksum_text(entry.decoded_checksum) + ", its trailer says " +
                checksum_text(entry.checksum) + ";";
    }
    // Each reason ends in a semicolon so that they can be chained; the last one is dropped here.
    text.pop_back();
    say_data_error(text);
}

void warn_partial(const ulb_entry& entry, const std::string& shown,
                  const std::string& archive_shown, bool written) {
    char detail[128];
    // The break is the entry's start plus the length that held together: offset 400 and length 150
    // give 550.
    std::snprintf(detail, sizeof detail,
                  " is partial: it breaks off at offset %" PRIu64 "; %" PRIu64 " bytes of its blocks kept",
                  entry.offset + entry.length, entry.decoded_size);
    std::string text = "'" + shown + "' in " + archive_shown + detail;
    // Its time was in the trailer, which is not there.
    if (written) text += "; the file keeps the time it was written";
    say_data_error(text);
}

std::string tally_line(const char* verb, const EntryTally& tally) {
    auto count = [](uint64_t n, const char* what) { return std::to_string(n) + " " + what; };
    std::string line = std::string(verb) + " " +
                       count(tally.entries, tally.entries == 1 ? "entry" : "entries") + ", " +
                       count(tally.bytes, "bytes") +
                       // x -f: the files that took the place of one at their name, among them.
                       (tally.replaced > 0 ? " (" + count(tally.replaced, "replaced") + ")" : "") +
                       ": ";
    std::vector<std::string> verdicts;
    if (tally.none_found) verdicts.push_back("no entry found");
    if (tally.invalid > 0) verdicts.push_back(count(tally.invalid, "INVALID"));
    if (tally.partial > 0) verdicts.push_back(count(tally.partial, "PARTIAL"));
    std::vector<std::string> amiss;
    if (tally.kept > 0) amiss.push_back(count(tally.kept, "kept"));
    if (tally.skipped > 0) amiss.push_back(count(tally.skipped, "skipped"));
    if (tally.failed > 0) amiss.push_back(count(tally.failed, "failed"));
    if (tally.damaged > 0) {
        amiss.push_back(count(tally.damaged, tally.damaged == 1 ? "damaged range" : "damaged ranges") +
                        " skipped (" + count(tally.damaged_bytes, tally.damaged_bytes == 1 ? "byte)" : "bytes)"));
    }
    if (verdicts.empty()) {
        if (amiss.empty()) {
            verdicts.push_back("all OK");
        } else if (tally.entries > 0) {
            verdicts.push_back(count(tally.entries, "OK"));
        }
    }
    std::string said;
    for (const std::string& verdict : verdicts) said += (said.empty() ? "" : ", ") + verdict;
    for (const std::string& what : amiss) said += (said.empty() ? "" : "; ") + what;
    return line + said + "\n";
}
