// No C++ exception leaves the component: a failing allocation inside a member
// becomes the MEMORY error with its error info, whether the member is reached
// through its vtable slot or through Invoke; anything else thrown below a
// member becomes E_UNEXPECTED; an object whose construction runs out of
// memory is refused with E_OUTOFMEMORY.
//
// This binary replaces the global allocation functions with ones that can be
// told to fail, so the failures are real std::bad_alloc throws from operator
// new, the same under every sanitizer and without touching the allocator's
// own out-of-memory behaviour.
#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "automation/bstr.h"
#include "automation/connection.h"
#include "automation/dispatch.h"
#include "automation/errorinfo.h"
#include "component/vantaro2_object.h"
#include "spine_fixture.h"
#include "test_event_sink.h"

namespace {

// Allocations of at least this many bytes fail (0: none).
std::atomic<std::size_t> failFromBytes{0};
// When positive, counts allocations down; the one that reaches 0 fails.
std::atomic<long> failAfterCount{0};

void* Allocate(std::size_t size) {
    const std::size_t limit = failFromBytes.load();
    if (limit != 0 && size >= limit) {
        throw std::bad_alloc();
    }
    if (failAfterCount.load() > 0 && --failAfterCount == 0) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace kv::component::testing {
namespace {

using automation::ComPtr;
using automation::S_OK;

constexpr std::uint32_t kMemoryHresult = 0x80040302u;
constexpr std::uint32_t kTrackSectors = 3000;
constexpr LONG kTrackSamples = kTrackSectors * 588;

// A sink whose handlers throw what the test asks for.
class ThrowingSink final : public TestEventSink {
protected:
    HRESULT OnEvent(automation::DISPID, automation::WORD, automation::DISPPARAMS*) override {
        if (throwRuntimeError) {
            throw std::runtime_error("host handler failed");
        }
        return S_OK;
    }

public:
    bool throwRuntimeError = false;
};

class InterfaceGuardTest : public SpineTest {
protected:
    InterfaceGuardTest() {
        Attach(AudioDisc({kTrackSectors}));
        EXPECT_EQ(Vantaro2Object::Create(IID_IVantaro2, reinterpret_cast<void**>(object.Put())), S_OK);
    }
    ~InterfaceGuardTest() override {
        failFromBytes = 0;
        failAfterCount = 0;
        object.Reset();
    }

    void OpenFirstTrack() {
        ASSERT_EQ(object->RefreshCD(), S_OK);
        ASSERT_EQ(object->OpenTrack(1), S_OK);
    }

    ErrorConstants LastError() {
        ErrorConstants code = NOERRORS;
        EXPECT_EQ(object->get_LastErrorNum(&code), S_OK);
        return code;
    }

    // ReadTrack through the vtable or through Invoke; the answer as the
    // member's HRESULT (Invoke's exception information unwrapped).
    HRESULT Read(bool dispatched, LONG samples, LONG* received = nullptr) {
        if (!dispatched) {
            SAFEARRAY* array = nullptr;
            const HRESULT hr = object->ReadTrack(samples, &array);
            if (received != nullptr && array != nullptr) {
                *received = static_cast<LONG>(array->rgsabound[0].cElements / 2); // two values a sample
            }
            automation::SafeArrayDestroy(array);
            return hr;
        }
        std::u16string name = u"ReadTrack";
        automation::LPOLESTR names[] = {name.data()};
        automation::DISPID id = 0;
        EXPECT_EQ(object->GetIDsOfNames(automation::IID_NULL, names, 1, automation::LOCALE_USER_DEFAULT, &id),
                  S_OK);
        automation::VARIANT args[] = {automation::MakeVariantI4(samples)};
        automation::Variant result;
        automation::EXCEPINFO info;
        HRESULT hr = automation::InvokeByDispid(object.Get(), id, automation::DISPATCH_METHOD, args,
                                                result.Ptr(), &info);
        if (hr == automation::DISP_E_EXCEPTION) {
            hr = info.scode;
            EXPECT_EQ(automation::BstrView(info.bstrDescription), u"Exceeded available memory.");
        }
        automation::ClearExcepInfo(&info);
        return hr;
    }

    ThrowingSink sink; // outlives the object, which holds it while connected
    ComPtr<IVantaro2> object;
};

// A host asking for a whole long track at once: the buffer for it cannot be
// had. The member fails with MEMORY and leaves the open track as it was, so
// a smaller request afterwards reads from the same place.
TEST_F(InterfaceGuardTest, AllocationFailureInReadTrackIsTheMemoryErrorOnBothPaths) {
    for (const bool dispatched : {false, true}) {
        SCOPED_TRACE(dispatched ? "through Invoke" : "through the vtable");
        OpenFirstTrack();
        failFromBytes = static_cast<std::size_t>(kTrackSamples) * 4; // the whole track's samples
        // More than the track holds: the request is cut to the track first.
        EXPECT_EQ(static_cast<std::uint32_t>(Read(dispatched, 2 * kTrackSamples)), kMemoryHresult);
        failFromBytes = 0;
        EXPECT_EQ(LastError(), MEMORY);

        if (!dispatched) {
            ComPtr<automation::IErrorInfo> info;
            ASSERT_EQ(automation::GetErrorInfo(0, info.Put()), S_OK);
            automation::Bstr description;
            ASSERT_EQ(info->GetDescription(description.Put()), S_OK);
            EXPECT_EQ(automation::BstrView(description.Get()), u"Exceeded available memory.");
        }

        LONG received = 0;
        EXPECT_EQ(Read(false, 588, &received), S_OK);
        EXPECT_EQ(received, 588);
        EXPECT_EQ(LastError(), NOERRORS);
        LONG position = -1;
        EXPECT_EQ(object->SeekTrack(0, CURRENT_POS, &position), S_OK);
        EXPECT_EQ(position, 588);
        EXPECT_EQ(object->CloseTrack(), S_OK);
    }
}

// An exception that is no allocation failure, thrown by a host's handler
// nested inside a member: the member answers E_UNEXPECTED, the object goes on.
TEST_F(InterfaceGuardTest, OtherExceptionsBecomeUnexpected) {
    const ComPtr<automation::IConnectionPoint> point = EventPointOf(*object.Get());
    ASSERT_TRUE(point);
    automation::DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

    OpenFirstTrack();
    sink.throwRuntimeError = true; // on EndReadTrack
    EXPECT_EQ(Read(false, 588), automation::E_UNEXPECTED);
    sink.throwRuntimeError = false;
    LONG received = 0;
    EXPECT_EQ(Read(false, 588, &received), S_OK);
    EXPECT_EQ(received, 588);
    EXPECT_EQ(object->CloseTrack(), S_OK);
    // The throw left no reference to the sink behind.
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(sink.references, 0u);
}

// The connection point the object hands out is an entry point too: an
// allocation failing while a host connects is an answer, not a throw, and
// holds no reference to the sink it could not connect.
TEST_F(InterfaceGuardTest, ConnectingOutOfMemoryAnswersOutOfMemory) {
    const ComPtr<automation::IConnectionPoint> point = EventPointOf(*object.Get());
    ASSERT_TRUE(point);
    automation::DWORD cookie = 0;
    failAfterCount = 1;
    EXPECT_EQ(point->Advise(&sink, &cookie), automation::E_OUTOFMEMORY);
    failAfterCount = 0;
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(sink.references, 0u);

    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    ComPtr<automation::IEnumConnections> connections;
    failAfterCount = 1;
    EXPECT_EQ(point->EnumConnections(connections.Put()), automation::E_OUTOFMEMORY);
    failAfterCount = 0;
    ComPtr<automation::IConnectionPointContainer> container;
    ASSERT_EQ(point->GetConnectionPointContainer(container.Put()), S_OK);
    ComPtr<automation::IEnumConnectionPoints> points;
    failAfterCount = 1;
    EXPECT_EQ(container->EnumConnectionPoints(points.Put()), automation::E_OUTOFMEMORY);
    failAfterCount = 0;
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(sink.references, 0u);
}

// Construction running out of memory at any of its allocations: refused
// with E_OUTOFMEMORY, nothing thrown, nothing leaked, and the module's
// object count back where it was.
TEST_F(InterfaceGuardTest, ConstructionOutOfMemoryAnswersOutOfMemory) {
    automation::ServerLocks locks;
    for (long failing = 1;; ++failing) {
        SCOPED_TRACE(failing);
        ComPtr<IVantaro2> other;
        failAfterCount = failing;
        const HRESULT hr =
            Vantaro2Object::Create(IID_IVantaro2, reinterpret_cast<void**>(other.Put()), &locks);
        const bool exhausted = failAfterCount.exchange(0) == 0;
        if (!exhausted) {
            ASSERT_EQ(hr, S_OK);
            ASSERT_TRUE(other);
            EXPECT_GT(failing, 2); // construction allocates beyond the object itself
            break;
        }
        ASSERT_EQ(hr, automation::E_OUTOFMEMORY);
        ASSERT_FALSE(other);
        ASSERT_EQ(locks.Count(), 0);
        ASSERT_LT(failing, 10000);
    }
}

} // namespace
} // namespace kv::component::testing
