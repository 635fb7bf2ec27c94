/*
 * Lays out an updated archive: old entries keep their order, a planned entry takes the place of
 * its first namesake, and the others follow at the end. copies[i] lists the old entries before
 * sources[i]. Old A, B, C with kept B, D gives sources B, D and copies {A}, {C}, {}.
 */
#include "ulba/update_plan.h"

#include <algorithm>
#include <string>
#include <unordered_map>

UpdatePlan plan_update(const std::vector<OldEntry>& old, const PlannedEntry* entries,
                       const std::vector<uint32_t>& kept) {
    std::unordered_map<std::string, uint32_t> by_name;  // stored name -> planned entry
    for (uint32_t index : kept) {
        const PlannedEntry& entry = entries[index];
        by_name.emplace(std::string(reinterpret_cast<const char*>(entry.stored), entry.stored_length),
                        index);
    }
    // One empty list to begin with, so copies stays one longer than sources and back() is valid.
    UpdatePlan plan{{}, {{}}, 0, 0};
    // Indexed by planned entry, not by position in kept, hence the largest index plus one.
    std::vector<bool> placed(kept.empty() ? 0 : *std::max_element(kept.begin(), kept.end()) + 1);
    for (uint32_t i = 0; i < old.size(); ++i) {
        auto match = by_name.find(old[i].stored_name);
        if (match == by_name.end()) {
            plan.copies.back().push_back(i);
            ++plan.copied;
            continue;
        }
        ++plan.replaced;
        // A name the archive holds twice (written by another tool) is replaced where it first
        // stands; the later one goes.
        if (placed[match->second]) continue;
        placed[match->second] = true;
        plan.sources.push_back(match->second);
        plan.copies.emplace_back();
    }
    for (uint32_t index : kept) {
        if (placed[index]) continue;
        plan.sources.push_back(index);
        plan.copies.emplace_back();
    }
    return plan;
}
