// Which entries the NAME operands select: shell patterns matched without regard to case against
// the whole name (as text); no pattern selects every entry.
#pragma once
#include <string>
#include <vector>

struct Selection {
    std::vector<std::string> patterns;
    std::vector<bool> used;  // a pattern has selected an entry
};

Selection make_selection(const std::vector<std::string>& patterns);

// Whether the name is selected; every pattern that matches it counts as used.
bool is_selected(Selection& selection, const std::string& name);

// A warning for each pattern that selected nothing.
void warn_unused_patterns(const Selection& selection);
