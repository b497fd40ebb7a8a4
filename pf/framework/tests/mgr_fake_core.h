// A small core driver for the manager tests: a table of features with options and a current
// option, served through the raster or the PostScript core helper interface.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "win/printcore.h"

namespace mgrtest {

// current is what GetOption reports; SetOptions accepts only strings listed in options.
struct CoreFeature {
    std::string name;
    std::vector<std::string> options;
    std::string current;
};

template <class Interface>
class FakeCoreBase : public Interface {
public:
    // names_ points into features_ after the move, so those pointers stay valid as long as
    // features_ isn't resized.
    explicit FakeCoreBase(std::vector<CoreFeature> features) : features_(std::move(features)) {
        for (auto& f : features_) names_.push_back(f.name.c_str());
    }

    // No other interface is offered. AddRef and Release count nothing, so the test owns the
    // object's lifetime.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // The returned pointer aims into current and changes meaning after the next SetOptions on that
    // feature.
    HRESULT STDMETHODCALLTYPE GetOption(const DEVMODEW*, DWORD, PCSTR feature, PCSTR* option) override {
        CoreFeature* f = Find(feature);
        if (!f || !option) return E_INVALIDARG;
        *option = f->current.c_str();
        return S_OK;
    }
    // Pairs are checked and applied in order. An unknown feature or option fails with
    // E_INVALIDARG, but pairs applied earlier in the same call stay, and setCalls is not
    // incremented.
    HRESULT STDMETHODCALLTYPE SetOptions(DEVMODEW*, DWORD, BOOL, const PRINT_FEATURE_OPTION* pairs, DWORD count,
                                         DWORD* written, DWORD* result) override {
        DWORD n = 0;
        for (DWORD i = 0; i < count; ++i) {
            CoreFeature* f = Find(pairs[i].pszFeature);
            if (!f) return E_INVALIDARG;
            bool known = false;
            for (auto& o : f->options) known = known || o == pairs[i].pszOption;
            if (!known) return E_INVALIDARG;
            f->current = pairs[i].pszOption;
            ++n;
        }
        ++setCalls;
        if (written) *written = n;
        if (result) *result = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConstrainedOptions(const DEVMODEW*, DWORD, PCSTR, PCSTR**, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE WhyConstrained(const DEVMODEW*, DWORD, PCSTR, PCSTR, const PRINT_FEATURE_OPTION**,
                                             DWORD*) override {
        return E_NOTIMPL;
    }
    // The same names_ array is handed out each time, in construction order.
    HRESULT STDMETHODCALLTYPE EnumFeatures(PCSTR** list, DWORD* count) override {
        if (!list || !count) return E_POINTER;
        *list = names_.data();
        *count = static_cast<DWORD>(names_.size());
        return S_OK;
    }
    // Each feature has its own cached list, rebuilt on every call; a previously returned list for
    // the same feature is replaced, while lists for other features stay intact.
    HRESULT STDMETHODCALLTYPE EnumOptions(PCSTR feature, PCSTR** list, DWORD* count) override {
        CoreFeature* f = Find(feature);
        if (!f || !list || !count) return E_INVALIDARG;
        auto& cache = optionLists_[f->name];
        cache.clear();
        for (auto& o : f->options) cache.push_back(o.c_str());
        *list = cache.data();
        *count = static_cast<DWORD>(cache.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFontSubstitution(PCWSTR, PCWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFontSubstitution(PCWSTR, PCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateInstanceOfMSXMLObject(REFCLSID, IUnknown*, DWORD, REFIID, LPVOID*) override {
        return E_NOTIMPL;
    }

    CoreFeature* Find(PCSTR name) {
        if (!name) return nullptr;
        for (auto& f : features_)
            if (f.name == name) return &f;
        return nullptr;
    }

    // Counts only SetOptions calls that succeeded completely.
    int setCalls = 0;

protected:
    std::vector<CoreFeature> features_;
    std::vector<PCSTR> names_;
    std::map<std::string, std::vector<PCSTR>> optionLists_;
};

class FakeCoreUni : public FakeCoreBase<IPrintCoreHelperUni> {
public:
    using FakeCoreBase::FakeCoreBase;
    HRESULT STDMETHODCALLTYPE CreateGDLSnapshot(DEVMODEW*, DWORD, DWORD, IStream**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateDefaultGDLSnapshot(DWORD, IStream**) override { return E_NOTIMPL; }
};

class FakeCorePS : public FakeCoreBase<IPrintCoreHelperPS> {
public:
    using FakeCoreBase::FakeCoreBase;
    HRESULT STDMETHODCALLTYPE GetGlobalAttribute(PCSTR, DWORD*, PBYTE*, DWORD*) override { return E_INVALIDARG; }
    // "DisplayName" as narrow text for every feature; nothing else.
    HRESULT STDMETHODCALLTYPE GetFeatureAttribute(PCSTR feature, PCSTR attribute, DWORD* type, PBYTE* data,
                                                  DWORD* size) override {
        CoreFeature* f = Find(feature);
        // Type 5 marks narrow text; size counts the terminating NUL, so "Duplex" reports 7.
        if (!f || !attribute || std::strcmp(attribute, "DisplayName") != 0 || !type || !data || !size)
            return E_INVALIDARG;
        *type = 5;
        *data = reinterpret_cast<PBYTE>(const_cast<char*>(f->name.c_str()));
        *size = static_cast<DWORD>(f->name.size() + 1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOptionAttribute(PCSTR, PCSTR, PCSTR, DWORD*, PBYTE*, DWORD*) override {
        return E_INVALIDARG;
    }
};

}  // namespace mgrtest
