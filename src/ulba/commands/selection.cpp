#include "ulba/commands/selection.h"

#include "ulb.h"
#include "ulba/output/messages.h"

namespace {

// A literal name as ulb_match compares it: the letters A to Z without regard to case, every
// other byte as it is. That is the same comparison: the matcher folds no other character, a
// UTF-8 character is its code point (one encoding each, overlong forms being lone bytes), and a
// byte that is no character is itself, so two texts match character by character exactly when
// their folded bytes are equal.
std::string folded(const std::string& text) {
    std::string key = text;
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

bool is_literal(const std::string& pattern) { return pattern.find_first_of("*?[") == std::string::npos; }

}  // namespace

Selection make_selection(const std::vector<std::string>& patterns) {
    Selection selection{patterns, std::vector<bool>(patterns.size(), false), {}, {}};
    for (size_t i = 0; i < patterns.size(); ++i) {
        if (is_literal(patterns[i])) {
            selection.literals[folded(patterns[i])].push_back(i);
        } else {
            selection.wildcards.push_back(i);
        }
    }
    return selection;
}

bool is_selected(Selection& selection, const std::string& name) {
    if (selection.patterns.empty()) return true;
    bool selected = false;
    if (!selection.literals.empty()) {
        auto found = selection.literals.find(folded(name));
        if (found != selection.literals.end()) {
            for (size_t i : found->second) selection.used[i] = true;
            selected = true;
        }
    }
    for (size_t i : selection.wildcards) {
        if (ulb_match(selection.patterns[i].c_str(), name.c_str())) {
            selection.used[i] = true;
            selected = true;
        }
    }
    return selected;
}

void warn_unused_patterns(const Selection& selection) {
    for (size_t i = 0; i < selection.patterns.size(); ++i) {
        if (!selection.used[i]) say_warning(quoted(selection.patterns[i]) + " selected no entry");
    }
}
