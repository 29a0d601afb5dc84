// The registry store's file as any editor or crash may have left it: it
// loads or is reported damaged, and whatever loads can be walked, read at any
// capacity and changed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/linux/registry_store.h"

namespace {

using kv::platform::RegistryKey;
using kv::platform::RegistryRoot;
using kv::platform::RegistryStatus;
using kv::platform::RegistryStore;

void Walk(RegistryStore& store, RegistryRoot root, const std::string& path, int depth, std::size_t capacity,
          int& budget) {
    RegistryKey key = 0;
    if (--budget < 0 ||
        store.OpenKey(root, path, kv::platform::RegistryAccess::Read, key) != RegistryStatus::Ok) {
        return;
    }
    for (const auto& name : store.ValueNames(key)) {
        kv::platform::RegistryValue value;
        if (store.QueryValue(key, name == "@" ? "" : name, capacity, value) == RegistryStatus::Ok &&
            value.data.size() > capacity) {
            __builtin_trap(); // a value larger than the room asked for is MoreData
        }
    }
    const auto subKeys = store.SubKeys(key);
    store.CloseKey(key);
    if (depth < 8) {
        for (const auto& sub : subKeys) {
            Walk(store, root, path.empty() ? sub : path + "\\" + sub, depth + 1, capacity, budget);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::fuzz::InputReader in(data, size);
    const std::size_t capacity = in.U16();
    const std::string newKey = in.Text(32);
    const auto path = kv::fuzz::ScratchDirectory() / "registry.txt";
    const std::string text = in.Rest();
    kv::fuzz::WriteFile(path, text);

    RegistryStore store(path);
    const bool damaged = store.StoreStatus() == RegistryStatus::Damaged;
    int budget = 2000;
    for (const auto root : {RegistryRoot::LocalMachine, RegistryRoot::ClassesRoot}) {
        Walk(store, root, "", 0, capacity, budget);
    }
    // A change to a loaded store saves a file that loads again; a damaged one
    // refuses the change and keeps its file.
    RegistryKey key = 0;
    const auto created = store.CreateKey(RegistryRoot::ClassesRoot, "fuzz\\" + newKey, key);
    if (created == RegistryStatus::Ok) {
        store.SetValue(key, "", kv::platform::StringValue(newKey));
        store.CloseKey(key);
        RegistryStore again(path);
        if (again.StoreStatus() != RegistryStatus::Ok) {
            __builtin_trap();
        }
    } else if (damaged && created != RegistryStatus::Damaged) {
        __builtin_trap();
    }
    return 0;
}
