/*
 * Keeps two trees of registry keys in memory, machine_ and classes_, and mirrors them in one text
 * file if the store has a path. Readers call Refresh, which reloads the trees when the file's
 * stamp differs. Changes go through Mutate, alone or batched by Atomically: lock the file, reload
 * it, change the trees, write everything back, and restore the trees if the write fails. Handles
 * in keys_ hold a root and a lower-case path instead of node pointers, so they outlive reloads.
 * Calls made inside a batch lock mutex_ again on the same thread, so it must be recursive.
 */
#include "platform/linux/registry_store.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/linux/atomic_file.h"

namespace kv::platform {
namespace {

// Serialise writes this as the first line and Load demands it byte for byte; any other first line
// makes the file count as damaged.
constexpr std::string_view kHeader = "kv-registry 1";
// 64 MiB, the most Refresh will read; a larger file is reported as damaged and left alone.
constexpr std::size_t kMaxFileBytes = 64u << 20;

// Gives the map keys for nodes and values. Every lookup has to fold its name through here, or it
// misses entries that differ only in case.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return out;
}

// Empty parts are dropped, so "\a\\b\" gives "a" and "b". An empty path gives no parts, which the
// tree functions take as the starting node itself.
std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const auto slash = path.find('\\');
        const auto part = path.substr(0, slash);
        if (!part.empty()) {
            parts.emplace_back(part);
        }
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return parts;
}

// Takes a copy, so that CreateKey can still use the original spelling for the names it stores.
std::vector<std::string> LowerAll(std::vector<std::string> parts) {
    for (auto& part : parts) {
        part = Lower(part);
    }
    return parts;
}

constexpr char kHex[] = "0123456789ABCDEF";

std::string Escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab and newline separate fields and records, '%' starts an escape, and a bare "@" stands
        // for the unnamed value, so none of them may appear raw in a name. "a b" becomes "a%20b".
        // A backslash is left as it is: key names cannot contain one after SplitPath, and Load
        // does not split value names.
        if (byte < 0x21 || byte == '%' || byte == 0x7F || byte == '@') {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// Accepts lower case too, although the writer uses upper case only; -1 marks a character that is
// no digit.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be present: "%41" gives "A", while "%4" is refused.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = HexDigit(text[i + 1]);
        const int low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        // Steps over the two digits; the loop's own increment takes care of the '%'.
        i += 2;
    }
    return out;
}

// Empty fields are kept, so the count alone tells whether a record is complete: a value without
// data on a root still has six fields, its path and data empty. The views point into line.
std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) {
            return fields;
        }
        line = line.substr(tab + 1);
    }
}

// Load compares with these same two names, so both places must change together.
std::string_view RootName(RegistryRoot root) {
    return root == RegistryRoot::LocalMachine ? "HKLM" : "HKCR";
}

bool IsWriteAccess(RegistryAccess access) {
    return access != RegistryAccess::Read;
}

// A change through key needs the key open with write access.
template <typename Keys> RegistryStatus CheckWritable(const Keys& keys, RegistryKey key) {
    const auto record = keys.find(key);
    if (record == keys.end()) {
        return RegistryStatus::NotFound;
    }
    return IsWriteAccess(record->second.access) ? RegistryStatus::Ok : RegistryStatus::AccessDenied;
}

// The parts must already be lower case, as the children are keyed that way. An empty path returns
// the starting node. The pointer is good only until the tree is reloaded, restored or the node
// erased.
RegistryStore::Node* Descend(RegistryStore::Node& from, const std::vector<std::string>& path) {
    RegistryStore::Node* node = &from;
    for (const auto& part : path) {
        auto it = node->children.find(part);
        if (it == node->children.end()) {
            return nullptr;
        }
        node = &it->second;
    }
    return node;
}

// Takes the original spelling and makes whichever nodes are missing along the path.
RegistryStore::Node& Create(RegistryStore::Node& from, const std::vector<std::string>& originalPath) {
    RegistryStore::Node* node = &from;
    for (const auto& part : originalPath) {
        auto& child = node->children[Lower(part)];
        // An empty name marks a node just made by operator[], because path parts are never empty.
        // An existing key keeps the spelling it was first given.
        if (child.name.empty()) {
            child.name = part;
        }
        node = &child;
    }
    return *node;
}

// Writes a node, its values, then its children. path is already escaped. A root gets no K record,
// but its values are written with an empty path. The maps are sorted, so equal trees give equal
// text.
void SerialiseNode(const RegistryStore::Node& node, RegistryRoot root, const std::string& path, bool isRoot,
                   std::string& out) {
    if (!isRoot) {
        out += "K\t";
        out += RootName(root);
        out += '\t';
        out += path;
        out += '\n';
    }
    for (const auto& [lower, entry] : node.values) {
        const auto& [name, value] = entry;
        out += "V\t";
        out += RootName(root);
        out += '\t';
        out += path;
        out += '\t';
        // The bare "@" is the unnamed value; a value really named "@" is escaped to "%40", so the
        // two stay apart.
        out += name.empty() ? std::string("@") : Escape(name);
        out += '\t';
        out += std::to_string(static_cast<std::uint32_t>(value.type));
        out += '\t';
        for (const auto byte : value.data) {
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
        out += '\n';
    }
    for (const auto& [lower, child] : node.children) {
        SerialiseNode(child, root, isRoot ? Escape(child.name) : path + "\\" + Escape(child.name), false,
                      out);
    }
}

} // namespace

// Without a file the store lives in memory only: Refresh does nothing, and changes are neither
// locked nor saved.
RegistryStore::RegistryStore() = default;

RegistryStore::RegistryStore(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path RegistryStore::DefaultFile() {
    // The first variable that is set and not empty decides; one set to an empty string is passed
    // over.
    if (const char* file = std::getenv("KV_REGISTRY_FILE"); file != nullptr && *file != '\0') {
        return file;
    }
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
        return std::filesystem::path(config) / "kestvantaro" / "registry.txt";
    }
    std::filesystem::path home;
    // The user database is asked only when HOME gives nothing, and /tmp is the last resort.
    if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
        home = env;
    } else if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) {
        home = user->pw_dir;
    } else {
        home = "/tmp";
    }
    return home / ".config" / "kestvantaro" / "registry.txt";
}

// A missing file, or a store without one, gives the default Stamp, which Refresh relies on when it
// compares.
RegistryStore::Stamp RegistryStore::StampOf() const {
    Stamp stamp;
    struct stat info {};
    if (file_ && ::stat(file_->c_str(), &info) == 0) {
        stamp.exists = true;
        stamp.inode = info.st_ino;
        stamp.size = static_cast<std::uint64_t>(info.st_size);
        stamp.seconds = info.st_mtim.tv_sec;
        stamp.nanoseconds = info.st_mtim.tv_nsec;
    }
    return stamp;
}

void RegistryStore::Refresh(bool force) {
    if (!file_) {
        return;
    }
    const Stamp now = StampOf();
    // Writers pass force to reload whatever the stamp says. Within a batch, readers end here while
    // the file is unchanged, which keeps the batch's unsaved changes in the trees. A missing file
    // is reloaded if damaged_ is still set, so that the flag gets cleared.
    if (!force && now == stamp_ && (now.exists || !damaged_)) {
        return;
    }
    // Stamped before reading, so a file replaced during the read shows a different stamp next time
    // and is loaded again.
    stamp_ = now;
    machine_ = Node{};
    classes_ = Node{};
    damaged_ = false;
    problem_.clear();
    // With no file the trees stay empty, so deleting the file empties the store as well.
    if (!now.exists) {
        return;
    }
    std::string text;
    const ReadOutcome outcome = ReadWholeFile(*file_, kMaxFileBytes, text);
    // Saved at once, because the calls that follow may overwrite errno before the message is
    // built.
    const int readError = errno;
    // The file vanished between stat and read; this is treated as if it had been missing from the
    // start.
    if (outcome == ReadOutcome::Missing) {
        stamp_ = Stamp{};
        return;
    }
    if (outcome != ReadOutcome::Ok || !Load(text)) {
        // Load fills the trees as it parses, so a failure midway leaves part of the file in them;
        // that part must not be served.
        machine_ = Node{};
        classes_ = Node{};
        damaged_ = true;
        const std::string name = "the registry store " + file_->string();
        problem_ = outcome == ReadOutcome::TooLarge
                       ? name + " is larger than " + std::to_string(kMaxFileBytes >> 20) + " MB"
                   : outcome == ReadOutcome::Failed ? name + " cannot be read: " + std::strerror(readError)
                                                    : name + " is damaged (it cannot be parsed)";
        problem_ += "; it is left as it is";
    }
}

bool RegistryStore::Load(const std::string& text) {
    std::string_view rest(text);
    bool first = true;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        if (newline == std::string_view::npos) {
            return false; // every record ends with a newline; a cut file is damaged
        }
        const std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline + 1);
        if (first) {
            if (line != kHeader) {
                return false;
            }
            first = false;
            continue;
        }
        const auto fields = SplitTabs(line);
        if (fields.size() < 3 || (fields[0] != "K" && fields[0] != "V")) {
            return false;
        }
        RegistryRoot root;
        if (fields[1] == "HKLM") {
            root = RegistryRoot::LocalMachine;
        } else if (fields[1] == "HKCR") {
            root = RegistryRoot::ClassesRoot;
        } else {
            return false;
        }
        std::vector<std::string> path;
        // Split first and unescape afterwards, so an escaped byte cannot turn into a path
        // separator.
        for (const auto& part : SplitPath(fields[2])) {
            auto name = Unescape(part);
            if (!name || name->empty()) {
                return false;
            }
            path.push_back(std::move(*name));
        }
        // Runs for V records too, so a value brings its key into being even without a K record
        // before it.
        Node& node = Create(RootNode(root), path);
        if (fields[0] == "K") {
            if (fields.size() != 3) {
                return false;
            }
            continue;
        }
        if (fields.size() != 6) {
            return false;
        }
        std::optional<std::string> name =
            fields[3] == "@" ? std::optional<std::string>("") : Unescape(fields[3]);
        std::uint32_t type = 0;
        const auto typeText = fields[4];
        const auto parsed = std::from_chars(typeText.data(), typeText.data() + typeText.size(), type);
        const auto hex = fields[5];
        // from_chars stops at the first character that is no digit, so the end pointer is checked
        // as well: "1x" parses as 1 but is refused. 4294967296 does not fit 32 bits and fails
        // through ec.
        if (!name || typeText.empty() || parsed.ec != std::errc() ||
            parsed.ptr != typeText.data() + typeText.size() || hex.size() % 2 != 0) {
            return false;
        }
        RegistryValue value;
        value.type = static_cast<RegistryValueType>(type);
        value.data.reserve(hex.size() / 2);
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            const int high = HexDigit(hex[i]);
            const int low = HexDigit(hex[i + 1]);
            if (high < 0 || low < 0) {
                return false;
            }
            value.data.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        // If a name occurs twice under one key, the later record wins.
        node.values[Lower(*name)] = {*name, std::move(value)};
    }
    return !first; // an empty file has lost even its header
}

std::string RegistryStore::Serialise() const {
    std::string out(kHeader);
    out += '\n';
    SerialiseNode(machine_, RegistryRoot::LocalMachine, "", true, out);
    SerialiseNode(classes_, RegistryRoot::ClassesRoot, "", true, out);
    return out;
}

// Applies one change and saves it. The caller holds mutex_. A change that returns anything but Ok
// must leave the trees untouched, because outside a batch nothing is restored in that case.
template <typename Change> RegistryStatus RegistryStore::Mutate(Change&& change) {
    if (batchDepth_ > 0) {
        // The batch holds the file lock and saves once at its end.
        const RegistryStatus status = change();
        batchChanged_ = batchChanged_ || status == RegistryStatus::Ok;
        return status;
    }
    if (!file_) {
        return change();
    }
    std::error_code error;
    if (file_->has_parent_path()) {
        std::filesystem::create_directories(file_->parent_path(), error);
    }
    FileLock lock(*file_);
    if (!lock.locked()) {
        return RegistryStatus::Failed;
    }
    Refresh(true); // start from what the last writer saved
    if (damaged_) {
        return RegistryStatus::Damaged;
    }
    // Copies of both trees, so that memory goes back to what the file holds if the write fails.
    const Node machine = machine_;
    const Node classes = classes_;
    const RegistryStatus status = change();
    if (status != RegistryStatus::Ok) {
        return status;
    }
    if (!WriteFileAtomically(*file_, Serialise())) {
        machine_ = machine;
        classes_ = classes;
        return RegistryStatus::Failed;
    }
    // Records the stamp of our own write, so the next Refresh does not read it back. It is taken
    // while the file lock is still held, before another writer that uses the lock can replace the
    // file.
    stamp_ = StampOf();
    return RegistryStatus::Ok;
}

RegistryStatus RegistryStore::Atomically(const std::function<RegistryStatus()>& changes) {
    std::lock_guard lock(mutex_);
    // A nested batch takes no copies of its own: its failure undoes something only if the outer
    // callback returns a failure too.
    if (batchDepth_ > 0) {
        return changes(); // part of the enclosing batch
    }
    std::optional<FileLock> fileLock;
    if (file_) {
        std::error_code error;
        if (file_->has_parent_path()) {
            std::filesystem::create_directories(file_->parent_path(), error);
        }
        fileLock.emplace(*file_);
        if (!fileLock->locked()) {
            return RegistryStatus::Failed;
        }
        Refresh(true);
        if (damaged_) {
            return RegistryStatus::Damaged;
        }
    }
    // Copied even without a file, so a store in memory is rolled back as well.
    const Node machine = machine_;
    const Node classes = classes_;
    // While this is above zero, Mutate only changes the trees and leaves locking, reloading and
    // saving to this function.
    ++batchDepth_;
    batchChanged_ = false;
    RegistryStatus status = changes();
    --batchDepth_;
    // A batch in which no change succeeded does not rewrite the file.
    if (status == RegistryStatus::Ok && file_ && batchChanged_) {
        if (WriteFileAtomically(*file_, Serialise())) {
            stamp_ = StampOf();
        } else {
            status = RegistryStatus::Failed;
        }
    }
    // Covers both a failed callback and a failed save. keys_ is not restored: a handle to a key
    // created in the batch stays but no longer resolves, so using it gives NotFound.
    if (status != RegistryStatus::Ok) {
        machine_ = machine;
        classes_ = classes;
    }
    return status;
}

std::string RegistryStore::Problem() {
    std::lock_guard lock(mutex_);
    Refresh();
    return damaged_ ? problem_ : std::string();
}

RegistryStatus RegistryStore::StoreStatus() {
    std::lock_guard lock(mutex_);
    Refresh();
    return damaged_ ? RegistryStatus::Damaged : RegistryStatus::Ok;
}

RegistryStore::Node* RegistryStore::Find(RegistryRoot root, const std::vector<std::string>& path) {
    return Descend(RootNode(root), path);
}

// Walks the path anew on each call. Null means either an unknown handle or a key deleted since it
// was opened; record is filled in whenever the handle is known.
RegistryStore::Node* RegistryStore::FindKey(RegistryKey key, const OpenKeyRecord** record) {
    auto it = keys_.find(key);
    if (it == keys_.end()) {
        return nullptr;
    }
    if (record != nullptr) {
        *record = &it->second;
    }
    return Find(it->second.root, it->second.path);
}

RegistryStatus RegistryStore::OpenKey(RegistryRoot root, std::string_view path, RegistryAccess access,
                                      RegistryKey& out) {
    std::lock_guard lock(mutex_);
    out = 0;
    Refresh();
    if (damaged_) {
        return RegistryStatus::Damaged;
    }
    auto parts = LowerAll(SplitPath(path));
    if (Find(root, parts) == nullptr) {
        return RegistryStatus::NotFound;
    }
    // Handles are made only after the key is found, and nextKey_ just counts up, so a closed
    // handle is not handed out again.
    out = nextKey_++;
    keys_[out] = OpenKeyRecord{root, std::move(parts), access};
    return RegistryStatus::Ok;
}

RegistryStatus RegistryStore::CreateKey(RegistryRoot root, std::string_view path, RegistryKey& out) {
    std::lock_guard lock(mutex_);
    out = 0;
    const auto parts = SplitPath(path);
    // An existing key is also Ok, so this both opens and creates, and the file is saved either
    // way. The handle is made only once Mutate has succeeded.
    const RegistryStatus status = Mutate([&] {
        Create(RootNode(root), parts);
        return RegistryStatus::Ok;
    });
    if (status != RegistryStatus::Ok) {
        return status;
    }
    out = nextKey_++;
    keys_[out] = OpenKeyRecord{root, LowerAll(parts), RegistryAccess::All};
    return RegistryStatus::Ok;
}

void RegistryStore::CloseKey(RegistryKey key) {
    std::lock_guard lock(mutex_);
    keys_.erase(key);
}

RegistryStatus RegistryStore::QueryValue(RegistryKey key, std::string_view name, std::size_t capacity,
                                         RegistryValue& out) {
    std::lock_guard lock(mutex_);
    Refresh();
    if (damaged_) {
        return RegistryStatus::Damaged;
    }
    Node* node = FindKey(key);
    if (node == nullptr) {
        return RegistryStatus::NotFound;
    }
    auto it = node->values.find(Lower(name));
    if (it == node->values.end()) {
        return RegistryStatus::NotFound;
    }
    const RegistryValue& value = it->second.second;
    // Data of exactly capacity bytes still fits. On NotFound or Damaged, out is left untouched.
    if (value.data.size() > capacity) {
        // Like the system: the type and no data when it does not fit.
        out.type = value.type;
        out.data.clear();
        return RegistryStatus::MoreData;
    }
    out = value;
    return RegistryStatus::Ok;
}

RegistryStatus RegistryStore::SetValue(RegistryKey key, std::string_view name, const RegistryValue& value) {
    std::lock_guard lock(mutex_);
    // Checked before Mutate, so a bad or read-only handle is refused without locking or reloading
    // the file.
    if (const RegistryStatus status = CheckWritable(keys_, key); status != RegistryStatus::Ok) {
        return status;
    }
    return Mutate([&] {
        // The node must be looked up in here: Mutate reloads the trees first, and a pointer taken
        // before that would dangle.
        Node* node = FindKey(key);
        if (node == nullptr) {
            return RegistryStatus::NotFound;
        }
        // Replaces the stored spelling along with the data: setting "ABC" over "abc" leaves one
        // value, now named "ABC".
        node->values[Lower(name)] = {std::string(name), value};
        return RegistryStatus::Ok;
    });
}

RegistryStatus RegistryStore::DeleteValue(RegistryKey key, std::string_view name) {
    std::lock_guard lock(mutex_);
    if (const RegistryStatus status = CheckWritable(keys_, key); status != RegistryStatus::Ok) {
        return status;
    }
    return Mutate([&] {
        Node* node = FindKey(key);
        // A missing value gives NotFound, so Mutate does not write the file. An empty name removes
        // the unnamed value.
        if (node == nullptr || node->values.erase(Lower(name)) == 0) {
            return RegistryStatus::NotFound;
        }
        return RegistryStatus::Ok;
    });
}

RegistryStatus RegistryStore::DeleteTree(RegistryKey key, std::string_view subkey) {
    std::lock_guard lock(mutex_);
    if (const RegistryStatus status = CheckWritable(keys_, key); status != RegistryStatus::Ok) {
        return status;
    }
    const auto parts = LowerAll(SplitPath(subkey));
    return Mutate([&] {
        Node* node = FindKey(key);
        if (node == nullptr) {
            return RegistryStatus::NotFound;
        }
        if (parts.empty()) {
            // No subkey: everything below the key goes, the key stays.
            node->children.clear();
            node->values.clear();
            return RegistryStatus::Ok;
        }
        // Goes down to all but the last part, then erases that part from its parent: for "a\b" it
        // finds "a" and erases "b" with everything below it. parts is not empty here, so end() - 1
        // is valid.
        Node* parent = Descend(*node, std::vector<std::string>(parts.begin(), parts.end() - 1));
        if (parent == nullptr || parent->children.erase(parts.back()) == 0) {
            return RegistryStatus::NotFound;
        }
        return RegistryStatus::Ok;
    });
}

// The list is empty for a damaged store, an unknown handle and a key without children alike;
// StoreStatus tells the first case apart. Names keep their stored spelling but come in lower-case
// order.
std::vector<std::string> RegistryStore::SubKeys(RegistryKey key) {
    std::lock_guard lock(mutex_);
    Refresh();
    std::vector<std::string> names;
    if (Node* node = damaged_ ? nullptr : FindKey(key)) {
        for (const auto& [lower, child] : node->children) {
            names.push_back(child.name);
        }
    }
    return names;
}

std::vector<std::string> RegistryStore::ValueNames(RegistryKey key) {
    std::lock_guard lock(mutex_);
    Refresh();
    std::vector<std::string> names;
    if (Node* node = damaged_ ? nullptr : FindKey(key)) {
        for (const auto& [lower, entry] : node->values) {
            // The unnamed value appears as an empty string.
            names.push_back(entry.first);
        }
    }
    return names;
}

} // namespace kv::platform
