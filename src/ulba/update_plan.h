// The order of an archive that a (add) updates: the old entries in their order, each one whose
// name a source gives again replaced where it stood, then the other sources in the order given.
#pragma once
#include <cstdint>
#include <vector>

#include "ulba/entry_plan.h"
#include "ulba/old_entries.h"

struct UpdatePlan {
    std::vector<uint32_t> sources;  // the planned entries to code, in the order they are written
    // copies[k]: the old entries copied unchanged just before sources[k], in order;
    // copies[sources.size()] after the last of them.
    std::vector<std::vector<uint32_t>> copies;
    uint32_t replaced;  // old entries that a source replaces
    uint32_t copied;    // old entries copied unchanged
};

// kept: the planned entries to store (those not refused), in command order. Names are matched
// byte for byte, as they are stored.
UpdatePlan plan_update(const std::vector<OldEntry>& old, const PlannedEntry* entries,
                       const std::vector<uint32_t>& kept);
