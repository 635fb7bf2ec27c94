// Which entries the NAME operands select: shell patterns matched without regard to case against
// the whole name (as text); no pattern selects every entry. A pattern without '*', '?' or '['
// is a literal name, looked up in a hashed set, so that ten thousand names on a hundred thousand
// entries cost no more than ten; only the patterns with those characters are matched, each once
// for each name.
#pragma once
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

struct Selection {
    std::vector<std::string> patterns;
    std::vector<bool> used;  // a pattern has selected an entry
    // The literal names by their case-folded text, each with the patterns that are it (a name
    // given twice is two patterns, both used by the entry); the others by their place.
    std::unordered_map<std::string, std::vector<size_t>> literals;
    std::vector<size_t> wildcards;
};

Selection make_selection(const std::vector<std::string>& patterns);

// Whether the name is selected; every pattern that matches it counts as used.
bool is_selected(Selection& selection, const std::string& name);

// A warning for each pattern that selected nothing.
void warn_unused_patterns(const Selection& selection);
