// The registry store: a tree of keys per root, each key with named values.
//
// In memory, or backed by a text file: $KV_REGISTRY_FILE, else
// $XDG_CONFIG_HOME/kestvantaro/registry.txt, else
// ~/.config/kestvantaro/registry.txt. The file is reread when another
// process replaced it, and every change is saved at once, atomically, under a
// lock on "<file>.lock". A file that cannot be parsed makes every call answer
// Damaged and is never overwritten, so nothing in it is lost.
//
// File format, one record per line, fields separated by tabs:
//   kv-registry 1
//   K <root> <key path>
//   V <root> <key path> <value name> <type number> <data in hex>
// root is HKLM or HKCR; paths and names escape bytes below 0x21, '%' and
// 0x7F as %XX; the default value's name is "@", a value named "@" is "%40".
#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/registry.h"

namespace kv::platform {

class RegistryStore : public Registry {
public:
    RegistryStore(); // in memory only
    explicit RegistryStore(std::filesystem::path file);
    static std::filesystem::path DefaultFile();

    // Ok, or Damaged when the backing file cannot be parsed (checked afresh).
    RegistryStatus StoreStatus();
    // "" while the store is usable; else one line naming the file and what
    // is wrong with it (cannot be read, too large, cannot be parsed).
    std::string Problem();
    const std::optional<std::filesystem::path>& file() const { return file_; }

    RegistryStatus OpenKey(RegistryRoot root, std::string_view path, RegistryAccess access,
                           RegistryKey& out) override;
    RegistryStatus CreateKey(RegistryRoot root, std::string_view path, RegistryKey& out) override;
    void CloseKey(RegistryKey key) override;
    RegistryStatus QueryValue(RegistryKey key, std::string_view name, std::size_t capacity,
                              RegistryValue& out) override;
    RegistryStatus SetValue(RegistryKey key, std::string_view name, const RegistryValue& value) override;
    RegistryStatus DeleteValue(RegistryKey key, std::string_view name) override;
    RegistryStatus DeleteTree(RegistryKey key, std::string_view subkey) override;
    std::vector<std::string> SubKeys(RegistryKey key) override;
    std::vector<std::string> ValueNames(RegistryKey key) override;
    RegistryStatus Atomically(const std::function<RegistryStatus()>& changes) override;

    struct Node {
        std::string name;                                                    // as first created
        std::map<std::string, Node> children;                                // by lower-case name
        std::map<std::string, std::pair<std::string, RegistryValue>> values; // lower-case -> (name, value)
    };

private:
    struct OpenKeyRecord {
        RegistryRoot root = RegistryRoot::LocalMachine;
        std::vector<std::string> path; // lower-case components
        RegistryAccess access = RegistryAccess::Read;
    };
    struct Stamp {
        bool exists = false;
        std::uint64_t inode = 0, size = 0;
        std::int64_t seconds = 0, nanoseconds = 0;
        bool operator==(const Stamp&) const = default;
    };

    Node& RootNode(RegistryRoot root) { return root == RegistryRoot::LocalMachine ? machine_ : classes_; }
    Node* Find(RegistryRoot root, const std::vector<std::string>& path);
    Node* FindKey(RegistryKey key, const OpenKeyRecord** record = nullptr);
    // Rereads the file if another writer replaced it (always when forced:
    // the stamp cannot tell two quick same-size saves apart). Caller holds mutex_.
    void Refresh(bool force = false);
    bool Load(const std::string& text);
    std::string Serialise() const;
    Stamp StampOf() const;
    // Applies change under the file lock and saves; in memory just applies.
    template <typename Change> RegistryStatus Mutate(Change&& change);

    // Recursive: the calls inside a batch take it again on the same thread.
    std::recursive_mutex mutex_;
    int batchDepth_ = 0;
    bool batchChanged_ = false;
    std::optional<std::filesystem::path> file_;
    Stamp stamp_;
    bool damaged_ = false;
    std::string problem_; // why damaged_
    Node machine_, classes_;
    std::map<RegistryKey, OpenKeyRecord> keys_;
    RegistryKey nextKey_ = 1;
};

} // namespace kv::platform
