// The order of an archive that a (add) updates: the old entries in their order, each one whose
// name a source gives again replaced where it stood, then the other sources in the order given.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ulba/add/entry_plan.h"

// What each old entry becomes.
inline constexpr uint32_t KEEP_OLD = UINT32_MAX;  // copied as it is

struct UpdatePlan {
    // For each old entry: KEEP_OLD, or the planned entry that takes its place.
    std::vector<uint32_t> old_becomes;
    // Old entries that repeat the name of one a file replaces (written by another tool): the
    // first is replaced, these are kept, and the caller says so.
    std::vector<uint32_t> repeats_kept;
    std::vector<uint32_t> appended;  // the planned entries after the old ones, in order
    uint32_t replaced = 0;  // old entries that a source replaces
    uint32_t copied = 0;    // old entries copied unchanged
};

// old_names: each old entry's stored name; kept: the planned entries to store (those not
// refused), in command order. Names are matched as DOS matches them, without regard to case.
UpdatePlan plan_update(const std::vector<std::string>& old_names,
                       const std::vector<PlannedEntry>& entries, const std::vector<uint32_t>& kept);
