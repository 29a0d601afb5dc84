/*
 * Runs registration scripts against the registry store: the text is parsed into a tree of keys and
 * values, which is then applied to create the entries or to take them away. Execute joins the two
 * halves. Parser reads the whole script first, so a syntax error or an unknown placeholder leaves
 * the store untouched; Runner then walks the tree inside one Atomically call and stops at the
 * first failure. Placeholders are filled in while tokens are read, so replacements must be added
 * before Register or Unregister is called.
 */
#include "automation/registrar.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "automation/registry_text.h"
#include "platform/platform.h"

namespace kv::automation {

namespace {

using platform::Registry;
using platform::RegistryAccess;
using platform::RegistryRoot;
using platform::RegistryStatus;
using platform::RegistryValue;

std::string Upper(std::string_view text) {
    std::string out(text);
    // toupper is undefined for the negative values a plain char can hold, hence the step through
    // unsigned char.
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool Is(std::string_view a, std::string_view b) {
    return Upper(a) == Upper(b);
}

// ---- Script model ----

enum class Mark { None, NoRemove, ForceRemove, Delete };

// One key or one val entry. For a key, value is the default value and stays empty when the script
// gives none; a parsed val entry has a value and no children.
struct Item {
    bool isValue = false; // a 'val' entry
    // On unregistering, None removes the key unless foreign content is left in it, NoRemove keeps
    // it and ForceRemove deletes its whole tree. ForceRemove also deletes the tree before
    // registering. Delete acts on registering only.
    Mark mark = Mark::None;
    std::string name;
    std::optional<RegistryValue> value;
    std::vector<Item> children;
};

struct Root {
    RegistryRoot root = RegistryRoot::ClassesRoot;
    std::vector<Item> keys;
};

// ---- Tokens ----

struct Token {
    std::string text;
    bool quoted = false;
    // Exact, unlike the free function Is, and false for quoted tokens, so a quoted brace is a name
    // or a value and not punctuation.
    bool Is(std::string_view s) const { return !quoted && text == s; }
};

// Recursive descent with one token of lookahead. Next and Peek return nullopt both at the end of
// the script and on an error, so callers must test ok_ before they take an empty result for the
// end. Position, line and failure state are not reset, so a parser serves a single Parse call.
class Parser {
public:
    Parser(std::string_view script, const std::map<std::string, std::string>& replacements)
        : script_(script), replacements_(replacements) {}

    bool Parse(std::vector<Root>& roots) {
        while (true) {
            std::optional<Token> t = Next();
            if (!ok_)
                return false;
            if (!t)
                return true;
            Root root;
            if (t->quoted)
                return Fail("root key expected, found '" + t->text + "'");
            if (Is(t->text, "HKCR") || Is(t->text, "HKEY_CLASSES_ROOT"))
                root.root = RegistryRoot::ClassesRoot;
            else if (Is(t->text, "HKLM") || Is(t->text, "HKEY_LOCAL_MACHINE"))
                root.root = RegistryRoot::LocalMachine;
            else
                return Fail("unknown root key " + t->text);
            if (!Expect("{") || !Items(root.keys, false))
                return false;
            roots.push_back(std::move(root));
        }
    }

    const std::string& Error() const { return error_; }

private:
    // Keeps the first message only and returns false, so callers can return its result directly.
    // The line is the one reading has reached: an unterminated quoted text is reported at the end
    // of the script, not where it began.
    bool Fail(std::string message) {
        if (ok_) {
            ok_ = false;
            error_ = "line " + std::to_string(line_) + ": " + std::move(message);
        }
        return false;
    }

    void SkipSpace() {
        while (pos_ < script_.size() && std::isspace(static_cast<unsigned char>(script_[pos_]))) {
            if (script_[pos_] == '\n')
                ++line_;
            ++pos_;
        }
    }

    std::optional<Token> Next() {
        if (peeked_)
            return std::exchange(peeked_, std::nullopt);
        SkipSpace();
        if (pos_ >= script_.size())
            return std::nullopt;
        Token t;
        std::string raw;
        if (script_[pos_] == '\'') {
            t.quoted = true;
            ++pos_;
            while (true) {
                if (pos_ >= script_.size()) {
                    Fail("unterminated quoted text");
                    return std::nullopt;
                }
                char c = script_[pos_++];
                if (c == '\'') {
                    // A doubled quote stands for one quote character: 'it''s' reads as it's.
                    if (pos_ < script_.size() && script_[pos_] == '\'') {
                        raw.push_back('\'');
                        ++pos_;
                        continue;
                    }
                    break;
                }
                if (c == '\n')
                    ++line_;
                raw.push_back(c);
            }
        } else {
            // Only white space ends an unquoted token, so braces and the equals sign must stand
            // apart: Name{ is a single token.
            while (pos_ < script_.size() && !std::isspace(static_cast<unsigned char>(script_[pos_])))
                raw.push_back(script_[pos_++]);
        }
        // Expanding after the token is cut means that spaces or quotes in a replacement can't
        // split or end it.
        if (!Expand(raw, t.text))
            return std::nullopt;
        return t;
    }

    std::optional<Token> Peek() {
        if (!peeked_)
            peeked_ = Next();
        return peeked_;
    }

    // Replaces %NAME% with its text and %% with a percent sign; inserted text is not scanned
    // again. With MODULE set to a.so, x%module%%% becomes xa.so followed by one percent sign.
    bool Expand(const std::string& raw, std::string& out) {
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '%') {
                out.push_back(raw[i]);
                continue;
            }
            std::size_t end = raw.find('%', i + 1);
            if (end == std::string::npos)
                return Fail("unmatched % in '" + raw + "'");
            if (end == i + 1) {
                out.push_back('%');
            } else {
                auto it = replacements_.find(Upper(raw.substr(i + 1, end - i - 1)));
                if (it == replacements_.end())
                    return Fail("unknown placeholder " + raw.substr(i, end - i + 1));
                out += it->second;
            }
            i = end;
        }
        return true;
    }

    bool Expect(std::string_view what) {
        std::optional<Token> t = Next();
        if (!ok_)
            return false;
        if (t && t->Is(what))
            return true;
        std::string message = "'";
        message.append(what).append("' expected");
        if (t)
            message.append(", found '").append(t->text).append("'");
        return Fail(std::move(message));
    }

    bool Value(RegistryValue& value) {
        std::optional<Token> type = Next();
        std::optional<Token> text = ok_ ? Next() : std::nullopt;
        if (!ok_)
            return false;
        if (!type || !text || type->quoted)
            return Fail("value type and value expected");
        if (Is(type->text, "s")) {
            value = platform::StringValue(text->text);
            return true;
        }
        if (Is(type->text, "d")) {
            std::string_view digits = text->text;
            int base = 10;
            // The prefix counts only with a digit position after it. A bare 0x is read as decimal,
            // stops at the x and is refused below.
            if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
                base = 16;
                digits.remove_prefix(2);
            }
            std::uint32_t number = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number, base);
            // from_chars stops at the first character it can't use, so the end check is what
            // refuses 12ab. A number above 4294967295 sets ec, and so does a minus sign.
            if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
                return Fail("bad number '" + text->text + "'");
            value.type = platform::RegistryValueType::Dword;
            // Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02
            // 01.
            value.data = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                          static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
            return true;
        }
        if (Is(type->text, "b")) {
            const std::string& hex = text->text;
            // Two digits make one byte. An empty text passes and gives a value with no data.
            if (hex.size() % 2 != 0)
                return Fail("bad binary '" + hex + "'");
            value.type = platform::RegistryValueType::Binary;
            value.data.clear();
            for (std::size_t i = 0; i < hex.size(); i += 2) {
                std::uint8_t byte = 0;
                auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
                // In a pair such as 1g the first digit converts without an error, so the end
                // position has to be checked too.
                if (ec != std::errc() || end != hex.data() + i + 2)
                    return Fail("bad binary '" + hex + "'");
                value.data.push_back(byte);
            }
            return true;
        }
        return Fail("unknown value type " + type->text);
    }

    // Join separates levels with a backslash, so refusing it keeps each item to exactly one level.
    // The empty name is refused because Runner uses it for a key's default value. Punctuation is
    // allowed as a name when quoted.
    bool Name(const Token& t, std::string& name) {
        if (t.text.empty() || t.text.find('\\') != std::string::npos)
            return Fail("bad key or value name '" + t.text + "'");
        if (!t.quoted && (t.text == "{" || t.text == "}" || t.text == "="))
            return Fail("name expected, found '" + t.text + "'");
        name = t.text;
        return true;
    }

    // Items up to the closing brace.
    bool Items(std::vector<Item>& items, bool valuesAllowed) {
        // Each pass reads one entry: an optional mark, then either val with a name and a value, or
        // a key name with an optional default value and an optional block in braces. Nested blocks
        // recurse, and each call consumes its own closing brace.
        while (true) {
            std::optional<Token> t = Next();
            if (!ok_)
                return false;
            if (!t)
                return Fail("'}' expected at the end of the script");
            if (t->Is("}"))
                return true;
            Item item;
            // Only an unquoted word is a mark, so a key named Delete can be written in quotes. One
            // mark is read at most; the word after it is already val or the name.
            if (!t->quoted) {
                if (Is(t->text, "NoRemove"))
                    item.mark = Mark::NoRemove;
                else if (Is(t->text, "ForceRemove"))
                    item.mark = Mark::ForceRemove;
                else if (Is(t->text, "Delete"))
                    item.mark = Mark::Delete;
                if (item.mark != Mark::None) {
                    t = Next();
                    if (!ok_)
                        return false;
                    if (!t)
                        return Fail("name expected after the mark");
                }
            }
            if (!t->quoted && Is(t->text, "val")) {
                // Runner takes each top-level item for a key, so a value here would end up created
                // as one.
                if (!valuesAllowed)
                    return Fail("'val' directly under a root key");
                if (item.mark != Mark::None && item.mark != Mark::NoRemove)
                    return Fail("'val' takes no ForceRemove or Delete");
                item.isValue = true;
                std::optional<Token> name = Next();
                if (!ok_)
                    return false;
                if (!name || !Name(*name, item.name) || !Expect("="))
                    return false;
                item.value.emplace();
                if (!Value(*item.value))
                    return false;
                items.push_back(std::move(item));
                continue;
            }
            if (!Name(*t, item.name))
                return false;
            // The token after the name decides what follows. If it is neither an equals sign nor
            // an opening brace, it belongs to the next entry and stays in peeked_ for the next
            // pass.
            std::optional<Token> next = Peek();
            if (!ok_)
                return false;
            if (next && next->Is("=")) {
                Next();
                item.value.emplace();
                if (!Value(*item.value))
                    return false;
                next = Peek();
                if (!ok_)
                    return false;
            }
            if (next && next->Is("{")) {
                Next();
                if (!Items(item.children, true))
                    return false;
            }
            items.push_back(std::move(item));
        }
    }

    // The script and the map are only referred to, so both must outlive the parser.
    std::string_view script_;
    const std::map<std::string, std::string>& replacements_;
    std::size_t pos_ = 0;
    int line_ = 1;
    std::optional<Token> peeked_;
    bool ok_ = true;
    std::string error_;
};

// ---- Execution ----

std::string Join(const std::string& parent, const std::string& name) {
    // An empty parent means the root itself, so a top-level path gets no leading backslash.
    return parent.empty() ? name : parent + "\\" + name;
}

// Only a denied access keeps a code of its own; the other failures, NotFound included, become
// E_FAIL.
HRESULT FromStatus(RegistryStatus status) {
    switch (status) {
    case RegistryStatus::Ok:
        return S_OK;
    case RegistryStatus::AccessDenied:
        return E_ACCESSDENIED;
    default:
        return E_FAIL;
    }
}

// Applies one parsed item and, by recursion, what lies under it. A failure has already set error_
// when its HRESULT comes back, so callers just pass it up. Steps done before the failure are not
// undone here.
class Runner {
public:
    Runner(Registry& registry, std::string& error) : registry_(registry), error_(error) {}

    HRESULT Register(RegistryRoot root, const std::string& parent, const Item& item) {
        const std::string path = Join(parent, item.name);
        // ForceRemove clears whatever stands under the key and then builds it anew; Delete is
        // finished after the removal.
        if (item.mark == Mark::Delete || item.mark == Mark::ForceRemove) {
            HRESULT hr = DeleteTree(root, parent, item.name);
            if (Failed(hr) || item.mark == Mark::Delete)
                return hr;
        }
        platform::RegistryKey raw = 0;
        RegistryStatus status = registry_.CreateKey(root, path, raw);
        if (status != RegistryStatus::Ok)
            return Fail(status, "cannot create key " + path);
        detail::OpenedKey key(registry_, raw);
        if (item.value) {
            status = registry_.SetValue(key.Get(), "", *item.value);
            if (status != RegistryStatus::Ok)
                return Fail(status, "cannot set the default value of " + path);
        }
        // Script order is kept. Values go through the open key, child keys by their full path from
        // the root.
        for (const Item& child : item.children) {
            if (child.isValue) {
                status = registry_.SetValue(key.Get(), child.name, *child.value);
                if (status != RegistryStatus::Ok)
                    return Fail(status, "cannot set value " + child.name + " of " + path);
                continue;
            }
            HRESULT hr = Register(root, path, child);
            if (Failed(hr))
                return hr;
        }
        return S_OK;
    }

    HRESULT Unregister(RegistryRoot root, const std::string& parent, const Item& item) {
        const std::string path = Join(parent, item.name);
        // Registering created nothing for a Delete item, so there is nothing to take back.
        if (item.mark == Mark::Delete)
            return S_OK;
        if (item.mark == Mark::ForceRemove)
            return DeleteTree(root, parent, item.name);
        detail::OpenedKey key = detail::Open(registry_, root, path, RegistryAccess::All);
        if (!key)
            return S_OK; // nothing to remove
        // Child keys go first, because any subkey still standing makes the check further down keep
        // this key.
        for (const Item& child : item.children) {
            if (child.isValue)
                continue;
            HRESULT hr = Unregister(root, path, child);
            if (Failed(hr))
                return hr;
        }
        for (const Item& child : item.children) {
            if (!child.isValue || child.mark == Mark::NoRemove)
                continue;
            // A value that is already gone counts as deleted, so unregistering twice succeeds.
            RegistryStatus status = registry_.DeleteValue(key.Get(), child.name);
            if (status != RegistryStatus::Ok && status != RegistryStatus::NotFound)
                return Fail(status, "cannot delete value " + child.name + " of " + path);
        }
        // The key stays, but its children have been handled by now: under a NoRemove key shared
        // with others, the script's own subkeys are gone and the rest is untouched.
        if (item.mark == Mark::NoRemove)
            return S_OK;
        // Keys and values the script doesn't name belong to someone else.
        if (!registry_.SubKeys(key.Get()).empty())
            return S_OK;
        // The default value has the empty name and doesn't hold the key back; it goes with the
        // key. A named value the script doesn't remove keeps the key.
        for (const std::string& name : registry_.ValueNames(key.Get()))
            if (!name.empty() && !NamesValue(item, name))
                return S_OK;
        return DeleteTree(root, parent, item.name);
    }

private:
    // A value the script removes (a NoRemove one stays, and keeps its key).
    static bool NamesValue(const Item& item, const std::string& name) {
        // Case is ignored, so a value stored as Path matches path in the script.
        for (const Item& child : item.children)
            if (child.isValue && child.mark != Mark::NoRemove && Is(child.name, name))
                return true;
        return false;
    }

    // The store deletes a tree by name from its open parent, and for a top-level key that parent
    // is the empty path. A missing parent or key counts as success, since the key is gone either
    // way.
    HRESULT DeleteTree(RegistryRoot root, const std::string& parent, const std::string& name) {
        detail::OpenedKey key = detail::Open(registry_, root, parent, RegistryAccess::All);
        if (!key)
            return S_OK;
        RegistryStatus status = registry_.DeleteTree(key.Get(), name);
        if (status != RegistryStatus::Ok && status != RegistryStatus::NotFound)
            return Fail(status, "cannot delete key " + Join(parent, name));
        return S_OK;
    }

    // status must not be Ok, or the caller would get S_OK together with an error text.
    HRESULT Fail(RegistryStatus status, std::string message) {
        error_ = std::move(message);
        return FromStatus(status);
    }

    Registry& registry_;
    // This is the registrar's lastError_, handed through by Execute.
    std::string& error_;
};

} // namespace

Registrar::Registrar() = default;
Registrar::~Registrar() = default;
Registrar::Registrar(const Registrar&) = default;
Registrar::Registrar(Registrar&&) noexcept = default;
Registrar& Registrar::operator=(const Registrar&) = default;
Registrar& Registrar::operator=(Registrar&&) noexcept = default;

void Registrar::AddReplacement(std::string_view name, std::string_view text) {
    // Upper case is the form Expand looks up, which makes placeholders case-insensitive. Adding a
    // name again replaces its text.
    replacements_[Upper(name)] = std::string(text);
}

void Registrar::ClearReplacements() {
    replacements_.clear();
}

namespace {

// Shared course of Register and Unregister; run is the Runner call made for each top-level key.
template <typename Run>
HRESULT Execute(std::string_view script, const std::map<std::string, std::string>& replacements,
                std::string& error, Run run) {
    // Cleared first, so that a successful run leaves no message from an earlier one.
    error.clear();
    std::vector<Root> roots;
    Parser parser(script, replacements);
    if (!parser.Parse(roots)) {
        error = parser.Error();
        // This code stands for a faulty script; the error text starts with the line number.
        return DISP_E_EXCEPTION;
    }
    Registry* registry = detail::CurrentRegistry();
    if (!registry) {
        error = "no registry store";
        return E_FAIL;
    }
    Runner runner(*registry, error);
    // One update of the store: a process that looks while another registers
    // sees the old entries or the new ones, never half of them.
    HRESULT result = S_OK;
    const RegistryStatus status = registry->Atomically([&] {
        for (const Root& root : roots) {
            for (const Item& key : root.keys) {
                // The callback can only answer with a RegistryStatus, so the HRESULT is kept
                // outside it, and Failed merely tells the store that the update didn't go through.
                result = run(runner, root.root, key);
                if (Failed(result))
                    return RegistryStatus::Failed;
            }
        }
        return RegistryStatus::Ok;
    });
    // Tested before status, because result has the precise code and Runner has already written the
    // message. A bad status with a good result comes from the store itself and needs a message of
    // its own.
    if (Failed(result))
        return result;
    if (status != RegistryStatus::Ok) {
        error = "the registry store refused the update";
        return FromStatus(status);
    }
    return S_OK;
}

} // namespace

HRESULT Registrar::Register(std::string_view script) {
    return Execute(script, replacements_, lastError_,
                   [](Runner& r, RegistryRoot root, const Item& key) { return r.Register(root, "", key); });
}

HRESULT Registrar::Unregister(std::string_view script) {
    // Expects the same script and replacements as Register, since placeholders in key names must
    // resolve to the same keys.
    return Execute(script, replacements_, lastError_,
                   [](Runner& r, RegistryRoot root, const Item& key) { return r.Unregister(root, "", key); });
}

} // namespace kv::automation
