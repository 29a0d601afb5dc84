/*
 * Joins words into one command line, quoting only those that hold a character outside a short list
 * of plain ones.
 */
#include "tools/vantaro/ripping/shell_words.h"

#include <algorithm>

namespace kv::tools::rip {
namespace {

bool NeedsQuotes(std::string_view word) {
    // An empty word must be quoted, or it would vanish from the line. Bytes outside ASCII are not
    // plain either.
    return word.empty() || std::any_of(word.begin(), word.end(), [](char c) {
               const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') ||
                                  std::string_view("-_./:,=+@%").find(c) != std::string_view::npos;
               return !plain;
           });
}

// 'it'\''s': a single quote ends the quoted text, is escaped, and reopens it.
std::string Quoted(std::string_view word) {
    std::string text = "'";
    for (const char c : word) {
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
}

} // namespace

std::string ShellWords(const std::vector<std::string_view>& words) {
    std::string line;
    for (const std::string_view word : words) {
        // An empty first word has already become '', so an empty line really means that no word
        // was added yet.
        line += line.empty() ? "" : " ";
        line += NeedsQuotes(word) ? Quoted(word) : std::string(word);
    }
    return line;
}

} // namespace kv::tools::rip
