/*
 * Matches entry names against patterns and remembers which ones hit, so that the rest can be
 * warned about later.
 */
#include "ulba/commands/selection.h"

#include "ulb.h"
#include "ulba/output/messages.h"

Selection make_selection(const std::vector<std::string>& patterns) {
    return {patterns, std::vector<bool>(patterns.size(), false)};
}

bool is_selected(Selection& selection, const std::string& name) {
    if (selection.patterns.empty()) return true;
    bool selected = false;
    // The loop goes on after a match: with *.TXT and A*, the name A.TXT must mark both as used.
    for (size_t i = 0; i < selection.patterns.size(); ++i) {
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
