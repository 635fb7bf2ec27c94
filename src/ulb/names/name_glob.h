// Shell-style patterns that select entries by name.
#pragma once
#include <string_view>

// Whether pattern matches the whole of name. '*' matches any run of characters, the empty run
// too; '?' any one character; "[...]" one character of a set of characters and ranges
// ("[a-z0-9_]"), or of all but them when the set opens with '!' or '^'. A ']' right after the
// opening (and its '!' or '^') belongs to the set, and so does a '-' first or last in it; a '['
// that no later ']' closes is an ordinary character. ASCII letters match either case, in sets
// and ranges too. There is no escape character: '\' is an ordinary one, since DOS names use it
// between directories ("SUB\*.TXT" matches "SUB\A.TXT").
//
// A character is one valid UTF-8 character, or one byte that starts none; ranges compare code
// points, and lone bytes come after every code point, in byte order. The time taken grows with
// the product of the two lengths at worst, never exponentially.
bool glob_match(std::string_view pattern, std::string_view name);
