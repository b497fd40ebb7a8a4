/*
 * Tests the COM layer: in-process activation through
 * HKEY_CLASSES_ROOT\CLSID\{guid}\InprocServer32, per-thread apartment rules, GUID text conversion,
 * and BSTR and task memory allocation. ComTest gives each test a fresh sandbox, copies the test
 * library to C:\mods\comsrv.dll and registers two classes to that path. Activation tests
 * initialise the thread's apartment first and uninitialise it at the end. The registry helpers
 * build key names from GUID text, and on_new_thread supplies a thread that starts with no
 * apartment.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <type_traits>

#include "common/internal.h"
#include "module_test_util.h"
#include "sandbox.h"
#include "win/com.h"
#include "win/module.h"
#include "win/registry.h"

// The class the test library serves.
DEFINE_GUID(CLSID_TestObject, 0x6B1E0F52, 0x3C1D, 0x4E0B, 0x9A, 0x57, 0x7D, 0x2C, 0x0E, 0x5A, 0x1F, 0x01);
DEFINE_GUID(IID_ITestObject, 0x6B1E0F52, 0x3C1D, 0x4E0B, 0x9A, 0x57, 0x7D, 0x2C, 0x0E, 0x5A, 0x1F, 0x02);
// Registered to comsrv.dll, but activation is expected to fail with CLASS_E_CLASSNOTAVAILABLE, so
// the library does not serve this class.
DEFINE_GUID(CLSID_Unserved, 0x6B1E0F52, 0x3C1D, 0x4E0B, 0x9A, 0x57, 0x7D, 0x2C, 0x0E, 0x5A, 0x1F, 0x03);
// Gets a class key with no InprocServer32 subkey in ActivationErrors.
DEFINE_GUID(CLSID_Missing, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);

// Answer takes the vtable slot after QueryInterface, AddRef and Release, so calls through this
// struct rely on that slot order.
struct ITestObject : public IUnknown {
    virtual int STDMETHODCALLTYPE Answer() = 0;
};

// These checks pin the binary layout: a virtual destructor would add vtable slots, each interface
// must be a single vtable pointer, and the built-in IIDs must hold their standard values.
static_assert(!std::has_virtual_destructor_v<IUnknown>);
static_assert(sizeof(IUnknown) == sizeof(void*) && sizeof(IClassFactory) == sizeof(void*));
static_assert(IID_IUnknown.Data1 == 0 && IID_IUnknown.Data4[0] == 0xC0 && IID_IUnknown.Data4[7] == 0x46);
static_assert(IID_IClassFactory.Data1 == 1 && IID_IClassFactory != IID_IUnknown);

namespace {

// 39 is the 38 characters of the braced form plus the terminator, and StringFromGUID2 counts the
// terminator in its return value.
std::u16string text_of(REFGUID g) {
    OLECHAR buf[39];
    EXPECT_EQ(StringFromGUID2(g, buf, 39), 39);
    return buf;
}

// Creates or opens the key under HKEY_CLASSES_ROOT. With a null value only the key is made. The
// byte size counts the terminator, so u"ab" is stored as 3 * 2 = 6 bytes.
void set_default(const std::u16string& key, const std::u16string* value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    if (value) {
        ASSERT_EQ(RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                                 static_cast<DWORD>((value->size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);
    }
    RegCloseKey(k);
}

void register_server(REFCLSID clsid, const std::u16string& path) {
    set_default(u"CLSID\\" + text_of(clsid) + u"\\InprocServer32", &path);
}

// Runs f on a thread of its own, which starts outside any apartment.
template <typename F>
void on_new_thread(F f) {
    // Joining before returning keeps the by-reference captures in the callers' lambdas valid.
    std::thread t(f);
    t.join();
}

class ComTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        // The file is copied before it is registered, so the registered path names an existing
        // library.
        prt::test::copy_testmod("mods/comsrv.dll");
        register_server(CLSID_TestObject, u"C:\\mods\\comsrv.dll");
        register_server(CLSID_Unserved, u"C:\\mods\\comsrv.dll");
    }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }
    std::string dir_;
};

TEST_F(ComTest, CreatesThroughTheRegisteredServer) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    void* p = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_ITestObject, &p), S_OK);
    ASSERT_NE(p, nullptr);
    auto* obj = static_cast<ITestObject*>(p);
    EXPECT_EQ(obj->Answer(), 42);
    void* unk = nullptr;
    // QueryInterface adds a reference, which the next line drops, so the final Release returning 0
    // shows the count is balanced.
    EXPECT_EQ(obj->QueryInterface(IID_IUnknown, &unk), S_OK);
    static_cast<IUnknown*>(unk)->Release();
    EXPECT_EQ(obj->Release(), 0u);

    void* cf = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TestObject, CLSCTX_ALL, nullptr, IID_IClassFactory, &cf), S_OK);
    // Seeded non-null so the test can see that the failed CreateInstance writes null to it.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(static_cast<IClassFactory*>(cf)->CreateInstance(nullptr, IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    static_cast<IClassFactory*>(cf)->Release();

    // The server was loaded once, through the module table, and its DllMain ran.
    EXPECT_NE(GetModuleHandleW(u"C:\\mods\\comsrv.dll"), nullptr);
    // A single DllMain line means CoCreateInstance and CoGetClassObject shared one load of the
    // server.
    EXPECT_EQ(prt::sandbox::calls_log(), "testmod DllMain 1 named\n");
    CoUninitialize();
}

TEST_F(ComTest, ServerPathMayNameEnvironmentVariables) {
    prt::test::copy_testmod("Windows/expsrv.dll");
    HKEY k = nullptr;
    std::u16string key = u"CLSID\\" + text_of(CLSID_TestObject) + u"\\InprocServer32";
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    // Stored as REG_EXPAND_SZ, so activation must expand %SystemRoot% to C:\Windows. The copy
    // above puts the library there, and the GetModuleHandleW check confirms the expanded path was
    // loaded.
    const std::u16string value = u"%SystemRoot%\\expsrv.dll";
    ASSERT_EQ(RegSetValueExW(k, nullptr, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(k);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    void* p = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_ITestObject, &p), S_OK);
    EXPECT_EQ(static_cast<ITestObject*>(p)->Answer(), 42);
    static_cast<IUnknown*>(p)->Release();
    EXPECT_NE(GetModuleHandleW(u"C:\\Windows\\expsrv.dll"), nullptr);
    CoUninitialize();
}

// One failure case: a label for the message, the class, the requested context and the expected
// HRESULT.
struct ActivationError {
    const char* what;
    const GUID* clsid;
    DWORD context;
    HRESULT result;
};

TEST_F(ComTest, ActivationErrors) {
    set_default(u"CLSID\\" + text_of(CLSID_Missing), nullptr);  // a class key without a server
    const GUID never = {0xDEADBEEF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const std::u16string gone = u"C:\\mods\\gone.dll";
    const GUID gone_clsid = {0xDEADBEEF, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
    // gone.dll is registered but never copied, so loading fails with ERROR_MOD_NOT_FOUND.
    register_server(gone_clsid, gone);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    for (const ActivationError& c :
         {ActivationError{"not registered", &never, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
          ActivationError{"no InprocServer32", &CLSID_Missing, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
          ActivationError{"out of process only", &CLSID_TestObject, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
          ActivationError{"server file missing", &gone_clsid, CLSCTX_INPROC_SERVER, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
          ActivationError{"server lacks the class", &CLSID_Unserved, CLSCTX_INPROC_SERVER, CLASS_E_CLASSNOTAVAILABLE}}) {
        // Seeded non-null to show that every failure clears the out pointer.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, c.context, IID_IUnknown, &p), c.result) << c.what;
        EXPECT_EQ(p, nullptr) << c.what;
    }
    // A null out pointer is rejected with E_POINTER even for a class that can be created.
    EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
    CoUninitialize();
}

// The first thread has no apartment and no multithreaded apartment exists yet. After the main
// thread leaves the multithreaded apartment, a new thread is refused again, and CoGetClassObject
// applies the same rule.
TEST_F(ComTest, UninitialisedThreadIsRefusedUnlessAnMtaExists) {
    HRESULT alone = S_OK;
    on_new_thread([&] {
        void* p = nullptr;
        alone = CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p);
    });
    EXPECT_EQ(alone, CO_E_NOTINITIALIZED);

    // While any thread is in the multithreaded apartment, the others join it implicitly.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    HRESULT implicit = E_FAIL;
    on_new_thread([&] {
        void* p = nullptr;
        implicit = CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p);
        if (p) static_cast<IUnknown*>(p)->Release();
    });
    EXPECT_EQ(implicit, S_OK);
    CoUninitialize();

    HRESULT after = S_OK;
    on_new_thread([&] {
        void* p = nullptr;
        after = CoGetClassObject(CLSID_TestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p);
    });
    EXPECT_EQ(after, CO_E_NOTINITIALIZED);
}

// The S_FALSE call still counts as an initialisation, so two CoUninitialize calls are needed
// before a different mode can be chosen. The RPC_E_CHANGED_MODE call does not count.
TEST(ComApartment, InitialisationIsCountedPerThread) {
    on_new_thread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);  // free to choose again
        CoUninitialize();
        CoUninitialize();  // one too many is harmless
    });
}

struct GuidText {
    const char16_t* text;
    bool valid;
};

TEST(ComGuid, ParsesAndFormats) {
    const GUID want = {0x6B1E0F52, 0x3C1D, 0x4E0B, {0x9A, 0x57, 0x7D, 0x2C, 0x0E, 0x5A, 0x1F, 0x01}};
    // Case by case: braces are required, hex digits may be either case, each group needs its exact
    // digit count, no text may follow, only hex digits are allowed, hyphens must sit in fixed
    // places, and an empty string fails.
    for (const GuidText& c : {GuidText{u"{6B1E0F52-3C1D-4E0B-9A57-7D2C0E5A1F01}", true},
                              GuidText{u"{6b1e0f52-3c1d-4e0b-9a57-7d2c0e5a1f01}", true},
                              GuidText{u"6B1E0F52-3C1D-4E0B-9A57-7D2C0E5A1F01", false},
                              GuidText{u"{6B1E0F52-3C1D-4E0B-9A57-7D2C0E5A1F0}", false},
                              GuidText{u"{6B1E0F52-3C1D-4E0B-9A57-7D2C0E5A1F01}x", false},
                              GuidText{u"{6B1E0F52-3C1D-4E0B-9A57-7D2C0E5A1G01}", false},
                              GuidText{u"{6B1E0F52+3C1D-4E0B-9A57-7D2C0E5A1F01}", false}, GuidText{u"", false}}) {
        IID iid{};
        CLSID clsid{};
        EXPECT_EQ(IIDFromString(c.text, &iid), c.valid ? S_OK : CO_E_IIDSTRING) << prt::to_utf8(c.text);
        EXPECT_EQ(CLSIDFromString(c.text, &clsid), c.valid ? S_OK : CO_E_CLASSSTRING) << prt::to_utf8(c.text);
        if (c.valid) {
            EXPECT_TRUE(IsEqualGUID(iid, want));
            EXPECT_TRUE(clsid == want);
        }
    }
    CLSID null_clsid = want;
    // A null string is accepted and yields GUID_NULL rather than an error.
    EXPECT_EQ(CLSIDFromString(nullptr, &null_clsid), S_OK);
    EXPECT_EQ(null_clsid, GUID_NULL);

    OLECHAR buf[40];
    EXPECT_EQ(StringFromGUID2(want, buf, 40), 39);
    EXPECT_EQ(std::u16string(buf), u"{6B1E0F52-3C1D-4E0B-9A57-7D2C0E5A1F01}");
    EXPECT_EQ(StringFromGUID2(IID_IClassFactory, buf, 39), 39);
    EXPECT_EQ(std::u16string(buf), u"{00000001-0000-0000-C000-000000000046}");
    // A 38-character buffer cannot hold 38 characters plus the terminator, so the call writes
    // nothing and returns 0.
    EXPECT_EQ(StringFromGUID2(want, buf, 38), 0);
}

TEST(ComMemory, BstrKeepsItsLengthPrefix) {
    auto prefix = [](BSTR b) {
        DWORD n;
        // The DWORD just before the returned pointer holds the length in bytes, without the
        // terminator, so "abc" gives 3 * 2 = 6.
        std::memcpy(&n, reinterpret_cast<const BYTE*>(b) - 4, 4);
        return n;
    };
    BSTR s = SysAllocString(u"abc");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(prefix(s), 6u);
    EXPECT_EQ(s[3], 0);
    SysFreeString(s);

    // A null source still allocates four characters plus a terminator.
    BSTR z = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(SysStringLen(z), 4u);
    EXPECT_EQ(z[4], 0);
    SysFreeString(z);

    BSTR part = SysAllocStringLen(u"abcdef", 2);
    EXPECT_EQ(std::u16string(part), u"ab");
    SysFreeString(part);

    BSTR bytes = SysAllocStringByteLen("xyz", 3);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(SysStringByteLen(bytes), 3u);
    // The character length is the byte length divided by 2 and rounded down, so 3 bytes gives 1.
    // The memcmp shows the three bytes followed by two zero bytes, a full wide terminator.
    EXPECT_EQ(SysStringLen(bytes), 1u);
    EXPECT_EQ(std::memcmp(bytes, "xyz\0\0", 5), 0);
    SysFreeString(bytes);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    // A length this large overflows the size computation, so the call is expected to return null
    // rather than allocate.
    EXPECT_EQ(SysAllocStringLen(u"x", 0xFFFFFFF0u), nullptr);

    void* m = CoTaskMemAlloc(16);
    ASSERT_NE(m, nullptr);
    std::memset(m, 0x5A, 16);
    m = CoTaskMemRealloc(m, 64);
    ASSERT_NE(m, nullptr);
    // Realloc keeps the first 16 bytes written before the block grew.
    EXPECT_EQ(static_cast<BYTE*>(m)[15], 0x5A);
    CoTaskMemFree(m);
    CoTaskMemFree(nullptr);
}

}  // namespace
