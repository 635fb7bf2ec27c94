/*
 * Parses JSON text by recursive descent into a tree of JsonValue and looks things up in that tree.
 * parse_json starts a Parser at offset 0; value() reads one value and calls itself for members and
 * elements, with the shared position moving past whatever was read. A failure returns false up the
 * whole chain, and its message reaches the caller through parse_json's error argument.
 */
#include "json_value.h"

#include <cstdlib>

namespace {

// One shared NUL value stands for anything absent. It lives as long as the program, so references
// to it stay valid and chained lookups such as v["a"]["b"] work even when "a" is missing.
const JsonValue& nul() {
    static const JsonValue value;
    return value;
}

struct Parser {
    const std::string& s;
    size_t at = 0;
    std::string error;

    void space() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\t' || s[at] == '\r')) ++at;
    }
    // Keeps only the first message, which names the place where parsing broke. It returns false so
    // that callers can fail and return in one statement.
    bool fail(const std::string& why) {
        if (error.empty()) error = why + " at " + std::to_string(at);
        return false;
    }
    bool literal(const char* word) {
        size_t n = std::char_traits<char>::length(word);
        // compare stops at the end of the text, so a cut word such as "tru" is unequal and nothing
        // is read past the end.
        if (s.compare(at, n, word) != 0) return fail(std::string("expected ") + word);
        at += n;
        return true;
    }
    // Three bytes are enough because four hex digits reach at most 0xFFFF. For example, 0xE9 takes
    // the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    bool string(std::string& out) {
        if (at >= s.size() || s[at] != '"') return fail("expected a string");
        ++at;
        while (at < s.size() && s[at] != '"') {
            // Unsigned, because where char is signed a UTF-8 byte from 0x80 up would be negative
            // and be taken for a control character.
            auto c = static_cast<unsigned char>(s[at]);
            if (c < 0x20) return fail("raw control character in a string");
            if (c != '\\') {
                out += s[at++];
                continue;
            }
            if (++at >= s.size()) return fail("cut escape");
            char e = s[at++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    if (at + 4 > s.size()) return fail("cut \\u escape");
                    char* end = nullptr;
                    std::string hex = s.substr(at, 4);
                    unsigned code = static_cast<unsigned>(std::strtoul(hex.c_str(), &end, 16));
                    // strtoul stops at the first character it cannot use: "12G4" leaves end after
                    // two characters and fails.
                    if (end != hex.c_str() + 4) return fail("bad \\u escape");
                    at += 4;
                    append_utf8(out, code);
                    break;
                }
                default: return fail("unknown escape");
            }
        }
        if (at >= s.size()) return fail("unterminated string");
        ++at;
        return true;
    }
    bool value(JsonValue& v) {
        space();
        if (at >= s.size()) return fail("expected a value");
        char c = s[at];
        if (c == '{') {
            v.kind = JsonValue::OBJECT;
            ++at;
            space();
            // The empty object is accepted only here. After a comma the loop demands another name,
            // so a trailing comma fails.
            if (at < s.size() && s[at] == '}') return ++at, true;
            for (;;) {
                space();
                std::string name;
                if (!string(name)) return false;
                // This must come before fields[name] below, which creates the field.
                if (v.fields.count(name)) return fail("repeated field " + name);
                space();
                if (at >= s.size() || s[at++] != ':') return fail("expected ':'");
                if (!value(v.fields[name])) return false;
                v.order.push_back(name);
                space();
                if (at < s.size() && s[at] == ',') { ++at; continue; }
                if (at < s.size() && s[at] == '}') return ++at, true;
                return fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            v.kind = JsonValue::ARRAY;
            ++at;
            space();
            if (at < s.size() && s[at] == ']') return ++at, true;
            for (;;) {
                // The element is added first and parsed in place. Nested calls grow only the
                // element's own containers, so the reference from back() stays valid meanwhile.
                v.items.emplace_back();
                if (!value(v.items.back())) return false;
                space();
                if (at < s.size() && s[at] == ',') { ++at; continue; }
                if (at < s.size() && s[at] == ']') return ++at, true;
                return fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            v.kind = JsonValue::STRING;
            return string(v.text);
        }
        if (c == 't') { v.kind = JsonValue::BOOL; v.boolean = true; return literal("true"); }
        if (c == 'f') { v.kind = JsonValue::BOOL; return literal("false"); }
        if (c == 'n') return literal("null");
        size_t start = at;
        if (s[at] == '-') ++at;
        while (at < s.size() && ((s[at] >= '0' && s[at] <= '9') || s[at] == '.' || s[at] == 'e' ||
                                 s[at] == 'E' || s[at] == '+' || s[at] == '-'))
            ++at;
        if (at == start) return fail("unexpected character");
        v.kind = JsonValue::NUMBER;
        // Conversion is left to number(), so an integer too large for long long still parses and
        // makes only number() throw.
        v.text = s.substr(start, at - start);
        return true;
    }
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& name) const {
    // find, unlike the map's own operator[], adds no entry for a missing name.
    auto it = fields.find(name);
    return it == fields.end() ? nul() : it->second;
}

const JsonValue& JsonValue::operator[](size_t index) const {
    return index < items.size() ? items[index] : nul();
}

std::optional<JsonValue> parse_json(const std::string& text, std::string* error) {
    Parser parser{text, 0, {}};
    JsonValue value;
    if (!parser.value(value)) {
        *error = parser.error;
        return std::nullopt;
    }
    // White space may follow the value, but nothing else: "{} x" stops at offset 3 of 4 and is
    // refused.
    parser.space();
    if (parser.at != text.size()) {
        *error = "text after the value at " + std::to_string(parser.at);
        return std::nullopt;
    }
    return value;
}
