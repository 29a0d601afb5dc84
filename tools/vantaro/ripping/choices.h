// A command-line choice as a type: each choice's words stand in one table
// of {name, value}; the options are parsed through it once, and its name is
// found through it again where a document shows the choice.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::tools {

template <typename Value> struct Choice {
    std::string_view name;
    Value value;
};

template <typename Value>
std::optional<Value> ChoiceNamed(std::span<const Choice<Value>> table, std::string_view name) {
    for (const Choice<Value>& choice : table) {
        if (choice.name == name) {
            return choice.value;
        }
    }
    return std::nullopt;
}

// Every value of an enumeration has its row: a missing one is a fault of
// the table, shown as "?" rather than a crash.
template <typename Value> std::string_view NameOfChoice(std::span<const Choice<Value>> table, Value value) {
    for (const Choice<Value>& choice : table) {
        if (choice.value == value) {
            return choice.name;
        }
    }
    return "?";
}

template <typename Value> std::vector<std::string> ChoiceNames(std::span<const Choice<Value>> table) {
    std::vector<std::string> names;
    for (const Choice<Value>& choice : table) {
        names.emplace_back(choice.name);
    }
    return names;
}

} // namespace kv::tools
