// A small in-process library for the module and COM tests: DllMain records its calls in the
// sandbox's calls.log, and one class is served through DllGetClassObject.
#include <atomic>
#include <cstdlib>
#include <string>

#include "sandbox.h"
#include "win/com.h"
#include "win/module.h"

// {6B1E0F52-3C1D-4E0B-9A57-7D2C0E5A1F01}
DEFINE_GUID(CLSID_TestObject, 0x6B1E0F52, 0x3C1D, 0x4E0B, 0x9A, 0x57, 0x7D, 0x2C, 0x0E, 0x5A, 0x1F, 0x01);
// {6B1E0F52-3C1D-4E0B-9A57-7D2C0E5A1F02}
DEFINE_GUID(IID_ITestObject, 0x6B1E0F52, 0x3C1D, 0x4E0B, 0x9A, 0x57, 0x7D, 0x2C, 0x0E, 0x5A, 0x1F, 0x02);

// Interface served by the test class; Answer is its only method beyond IUnknown.
struct ITestObject : public IUnknown {
    virtual int STDMETHODCALLTYPE Answer() = 0;
};

namespace {

// Live TestObject count: the constructor raises it, the final Release lowers it, and
// testmod_live_objects reads it.
std::atomic<long> g_objects{0};

class TestObject final : public ITestObject {
public:
    TestObject() { ++g_objects; }
    // Hands out the same pointer for both IUnknown and ITestObject, adding a reference only on
    // success.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITestObject) {
            *ppv = static_cast<ITestObject*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    // g_objects is lowered before delete, when the count reaches zero.
    ULONG STDMETHODCALLTYPE Release() override {
        long r = --refs_;
        if (r == 0) {
            --g_objects;
            delete this;
        }
        return static_cast<ULONG>(r);
    }
    int STDMETHODCALLTYPE Answer() override { return 42; }

private:
    // Starts at one for the creator's reference, which CreateInstance drops after QueryInterface.
    std::atomic<long> refs_{1};
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static object, so its counts are fixed values and it is never deleted.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // The new object starts at one reference; a successful QueryInterface raises it to two and
    // Release leaves the caller's one, while a failed one lets Release drop it to zero and delete
    // it, restoring g_objects.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* o = new TestObject();
        HRESULT hr = o->QueryInterface(riid, ppv);
        o->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

// Logs the reason number and whether GetModuleFileNameW found a path; PRT_TESTMOD_FAIL_ATTACH
// fails process attach only.
extern "C" PRT_API BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    WCHAR path[MAX_PATH];
    DWORD n = GetModuleFileNameW(instance, path, MAX_PATH);
    prt::sandbox::record_call("testmod DllMain " + std::to_string(reason) + (n ? " named" : " unnamed"));
    if (reason == DLL_PROCESS_ATTACH && std::getenv("PRT_TESTMOD_FAIL_ATTACH")) return FALSE;
    return TRUE;
}

// Only CLSID_TestObject is served; *ppv is cleared first so it is null on every failure.
extern "C" PRT_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (clsid != CLSID_TestObject) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

extern "C" PRT_API int testmod_live_objects() { return static_cast<int>(g_objects.load()); }
extern "C" PRT_API int testmod_add(int a, int b) { return a + b; }
