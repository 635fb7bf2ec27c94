// A small JSON reader for the tests: enough to parse the archiver's documents and look at them
// field by field. Strict: anything but one well-formed value (with white space around it) fails.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct JsonValue {
    enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    bool boolean = false;
    std::string text;  // a number's digits as written, or a string's characters (UTF-8)
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> fields;
    std::vector<std::string> order;  // the fields' names as they came

    const JsonValue& operator[](const std::string& name) const;  // a NUL value when absent
    const JsonValue& operator[](size_t index) const;
    bool has(const std::string& name) const { return fields.count(name) > 0; }
    long long number() const { return std::stoll(text); }
};

std::optional<JsonValue> parse_json(const std::string& text, std::string* error);
