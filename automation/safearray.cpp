/*
 * Builds one-dimensional arrays as a header plus a separate zeroed data block, created together
 * and freed together. The element type and size fixed at creation decide how many bytes later
 * reads, writes and copies move. Element access turns the caller's index into a zero-based
 * position through the lower bound and then copies raw bytes. Locks are a plain counter that holds
 * off destruction only, since element access and copying don't consult it. Each successful lock or
 * data access therefore needs its matching release before the array can be destroyed.
 */
#include "automation/safearray.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace kv::automation {

namespace {

// fFeatures: the element type is kept in the high byte so that
// SafeArrayGetVartype can answer it (VARTYPEs of the supported elements fit).
constexpr USHORT kFeatureHaveVartype = 0x0080;

// Zero marks an unsupported type, which SafeArrayCreate turns into a null result.
ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_R4:
        return 4;
    case VT_R8:
        return 8;
    default:
        return 0;
    }
}

VARTYPE StoredType(const SAFEARRAY* a) {
    return static_cast<VARTYPE>(a->fFeatures >> 8);
}

bool IndexOf(SAFEARRAY* a, const LONG* indices, std::size_t& index) {
    if (!indices)
        return false;
    // Widened to 64 bits because the difference of two LONGs may not fit a LONG. With lower bound
    // 5 and 3 elements, indices 5 to 7 become 0 to 2, while 4 and 8 are refused.
    std::int64_t i = std::int64_t{indices[0]} - a->rgsabound[0].lLbound;
    if (i < 0 || i >= std::int64_t{a->rgsabound[0].cElements})
        return false;
    index = static_cast<std::size_t>(i);
    return true;
}

} // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
    ULONG size = ElementSize(vt);
    if (dims != 1 || !bounds || size == 0)
        return nullptr;
    // Multiplied in 64 bits so that the product can't wrap before the limit test: 0x20000000
    // elements of 8 bytes make 0x100000000, one more than the limit allows.
    std::uint64_t bytes = std::uint64_t{bounds[0].cElements} * size;
    if (bytes > std::numeric_limits<std::uint32_t>::max())
        return nullptr;
    auto* a = new (std::nothrow) SAFEARRAY{};
    if (!a)
        return nullptr;
    // calloc(0) may answer nullptr; always give the data a block.
    a->pvData = std::calloc(bytes ? static_cast<std::size_t>(bytes) : 1, 1);
    // The header already exists at this point and has to be freed before the failure is reported.
    if (!a->pvData) {
        delete a;
        return nullptr;
    }
    a->cDims = 1;
    // The type sits above the flag bit, so a VARTYPE of 0x11 is stored as 0x1180 and StoredType
    // shifts it back out.
    a->fFeatures = static_cast<USHORT>(kFeatureHaveVartype | (vt << 8));
    a->cbElements = size;
    a->rgsabound[0] = bounds[0];
    return a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
    SAFEARRAYBOUND bound{elements, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
    if (!a)
        return S_OK;
    // A refusal leaves header and data intact; the caller still owns the array and can unlock it
    // and try again.
    if (a->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    std::free(a->pvData);
    delete a;
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* a) {
    if (!a)
        return E_INVALIDARG;
    // Wrapping round to 0 would make a locked array look unlocked and let SafeArrayDestroy free
    // it.
    if (a->cLocks == std::numeric_limits<ULONG>::max())
        return E_UNEXPECTED;
    ++a->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* a) {
    if (!a)
        return E_INVALIDARG;
    if (a->cLocks == 0)
        return E_UNEXPECTED;
    --a->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
    if (!a || !data)
        return E_INVALIDARG;
    // When the lock fails the caller gets a null pointer and holds no lock, so it owes no
    // SafeArrayUnaccessData.
    HRESULT hr = SafeArrayLock(a);
    *data = Succeeded(hr) ? a->pvData : nullptr;
    return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) {
    return SafeArrayUnlock(a);
}

UINT SafeArrayGetDim(SAFEARRAY* a) {
    return a ? a->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* a) {
    return a ? a->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt) {
    if (!a || !vt)
        return E_INVALIDARG;
    if (!(a->fFeatures & kFeatureHaveVartype))
        return E_INVALIDARG;
    *vt = StoredType(a);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* bound) {
    if (!a || !bound)
        return E_INVALIDARG;
    if (dim != 1)
        return DISP_E_BADINDEX;
    *bound = a->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* bound) {
    if (!a || !bound)
        return E_INVALIDARG;
    if (dim != 1)
        return DISP_E_BADINDEX;
    // An empty vector with lower bound 0 has upper bound -1.
    *bound = static_cast<LONG>(std::int64_t{a->rgsabound[0].lLbound} + a->rgsabound[0].cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* a, const LONG* indices, void* value) {
    if (!a || !value)
        return E_INVALIDARG;
    std::size_t i = 0;
    if (!IndexOf(a, indices, i))
        return DISP_E_BADINDEX;
    // The buffer at value must have room for cbElements bytes.
    std::memcpy(value, static_cast<char*>(a->pvData) + i * a->cbElements, a->cbElements);
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* a, const LONG* indices, const void* value) {
    if (!a || !value)
        return E_INVALIDARG;
    std::size_t i = 0;
    if (!IndexOf(a, indices, i))
        return DISP_E_BADINDEX;
    std::memcpy(static_cast<char*>(a->pvData) + i * a->cbElements, value, a->cbElements);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* a, SAFEARRAY** copy) {
    if (!copy)
        return E_INVALIDARG;
    *copy = nullptr;
    if (!a)
        return S_OK;
    // Going through SafeArrayCreate gives the copy its own data block and a lock count of 0, even
    // when the source is locked.
    SAFEARRAY* c = SafeArrayCreate(StoredType(a), 1, a->rgsabound);
    if (!c)
        return E_OUTOFMEMORY;
    std::memcpy(c->pvData, a->pvData, std::size_t{a->rgsabound[0].cElements} * a->cbElements);
    *copy = c;
    return S_OK;
}

} // namespace kv::automation
