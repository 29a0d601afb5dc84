/*
 * Answers type-information questions about one interface straight from its description table. The
 * object keeps only a reference to that table, which must therefore outlive it. Documentation and
 * names are found by a linear search on the member id and handed out as newly allocated strings.
 * Name lookup and invocation go to the shared dispatch functions with the same table.
 */
#include <new>
#include <string>

#include "automation/dispatch.h"

namespace kv::automation {

namespace {

// Each char becomes one UTF-16 unit without any decoding, so table texts are expected to be ASCII.
BSTR Text(std::string_view text) {
    return AllocBstr(std::u16string(text.begin(), text.end()));
}

class TableTypeInfo final : public RefCounted<TableTypeInfo, ITypeInfo> {
public:
    explicit TableTypeInfo(const InterfaceDesc& desc) : desc_(desc) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryInterfaceOf<ITypeInfo>(this, iid, object, IID_ITypeInfo);
    }

    HRESULT GetInterfaceDesc(const InterfaceDesc** desc) override {
        if (!desc)
            return E_INVALIDARG;
        *desc = &desc_;
        return S_OK;
    }

    // The id is resolved before any output is written, so an unknown id leaves the caller's
    // variables untouched. Each output pointer may be null.
    HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* docString, DWORD* helpContext,
                             BSTR* helpFile) override {
        std::string_view n, doc;
        if (id == MEMBERID_NIL) {
            n = desc_.name;
            doc = desc_.helpString;
        } else {
            const MemberDesc* m = First(id);
            if (!m)
                return TYPE_E_ELEMENTNOTFOUND;
            n = m->name;
            doc = m->helpString;
        }
        if (name)
            *name = Text(n);
        if (docString)
            *docString = doc.empty() ? nullptr : Text(doc);
        if (helpContext)
            *helpContext = 0;
        if (helpFile)
            *helpFile = nullptr;
        return S_OK;
    }

    HRESULT GetNames(MEMBERID id, BSTR* names, UINT maxNames, UINT* count) override {
        if (!names || !count)
            return E_INVALIDARG;
        *count = 0;
        const MemberDesc* m = First(id);
        if (!m)
            return TYPE_E_ELEMENTNOTFOUND;
        if (maxNames == 0)
            return S_OK;
        // The member's name takes slot 0 and its parameters follow in order until maxNames is
        // reached: with three parameters and maxNames 2, the caller gets the member, the first
        // parameter and a count of 2.
        names[(*count)++] = Text(m->name);
        for (const ParamDesc& p : m->params) {
            if (*count >= maxNames)
                break;
            names[(*count)++] = Text(p.name);
        }
        return S_OK;
    }

    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
        return DispGetIDsOfNames(desc_, names, count, ids);
    }

    HRESULT Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override {
        return DispInvoke(instance, desc_, id, IID_NULL, flags, params, result, excepInfo, argErr);
    }

private:
    // The private destructor keeps callers from deleting the object directly; friendship lets the
    // base class reach it.
    friend RefCounted;
    ~TableTypeInfo() = default;
    // If entries share an id, the first in table order supplies the name, help text and
    // parameters.
    const MemberDesc* First(MEMBERID id) const {
        for (const MemberDesc& m : desc_.members)
            if (m.id == id)
                return &m;
        return nullptr;
    }

    const InterfaceDesc& desc_;
};

} // namespace

HRESULT CreateTypeInfo(const InterfaceDesc& desc, ITypeInfo** out) {
    if (!out)
        return E_INVALIDARG;
    *out = new (std::nothrow) TableTypeInfo(desc);
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace kv::automation
