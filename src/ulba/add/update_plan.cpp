#include "ulba/add/update_plan.h"

#include <unordered_map>

#include "ulb.h"

static std::string key_of(const uint8_t* stored, size_t length) {
    std::string key(length, '\0');
    ulb_name_key(stored, length, reinterpret_cast<uint8_t*>(key.data()));
    return key;
}

UpdatePlan plan_update(const std::vector<std::string>& old_names,
                       const std::vector<PlannedEntry>& entries, const std::vector<uint32_t>& kept) {
    std::unordered_map<std::string, uint32_t> by_name;  // folded stored name -> planned entry
    for (uint32_t index : kept) {
        const PlannedEntry& entry = entries[index];
        by_name.emplace(key_of(entry.stored, entry.stored_length), index);
    }
    UpdatePlan plan;
    plan.old_becomes.reserve(old_names.size());
    std::vector<bool> placed(entries.size());
    for (const std::string& name : old_names) {
        auto match = by_name.find(key_of(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
        if (match == by_name.end()) {
            plan.old_becomes.push_back(KEEP_OLD);
            ++plan.copied;
            continue;
        }
        // A name the archive holds twice (written by another tool) is replaced where it first
        // stands; the later one is kept, never dropped without a word.
        if (placed[match->second]) {
            plan.repeats_kept.push_back(static_cast<uint32_t>(plan.old_becomes.size()));
            plan.old_becomes.push_back(KEEP_OLD);
            ++plan.copied;
            continue;
        }
        ++plan.replaced;
        placed[match->second] = true;
        plan.old_becomes.push_back(match->second);
    }
    for (uint32_t index : kept) {
        if (!placed[index]) plan.appended.push_back(index);
    }
    return plan;
}
