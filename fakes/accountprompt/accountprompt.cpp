// Stand-in for the outside account-prompt component: an in-process server of its class whose
// object answers its interface. The driver only tests that the object can be created; each
// creation is recorded in the sandbox's calls.log.
#include <atomic>

#include "sandbox.h"
#include "win/com.h"

// An in-process COM server for a single class. DllGetClassObject hands out one static factory, but
// only for CLSID_AccountPromptFake. The factory's CreateInstance makes a reference-counted Prompt
// that answers IUnknown and IID_IAccountPromptFake, and each successful creation is recorded
// through prt::sandbox::record_call.
DEFINE_GUID(CLSID_AccountPromptFake, 0xF2A5AEC9, 0x686E, 0x4C95, 0xBD, 0x6D, 0xDD, 0x58, 0xDD, 0x40, 0xE3, 0xA7);
DEFINE_GUID(IID_IAccountPromptFake, 0xF8CEAD2F, 0xBF3E, 0x4DA0, 0xA9, 0x61, 0x29, 0x74, 0x14, 0xCF, 0xCA, 0x4C);

namespace {

class Prompt final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IAccountPromptFake) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 1 for the creator. The object deletes itself when Release brings it to
    // 0.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        long n = --refs_;
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

private:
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
    // g_factory is a static object, so it keeps no count and is never deleted. These return fixed
    // values.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // The count goes 1 at creation, 2 after a successful QueryInterface, then back to 1 after
    // Release, leaving the caller the only holder. If QueryInterface fails, Release reaches 0 and
    // the object is deleted before anything is recorded.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* p = new Prompt();
        HRESULT hr = p->QueryInterface(riid, ppv);
        p->Release();
        if (SUCCEEDED(hr)) prt::sandbox::record_call("accountprompt created");
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

// Any other class ID gets CLASS_E_CLASSNOTAVAILABLE with *ppv set to null.
extern "C" PRT_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (clsid != CLSID_AccountPromptFake) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}
