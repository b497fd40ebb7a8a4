// A device model answering from tables, for the feature and log tests: current options,
// option lists, feature and option attributes (narrow text), and a record of every write.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "model/devicemodel.h"
#include "model/devicemodelmgr.h"

namespace plugintest {

// Every read answers from the public tables below and returns E_FAIL when the key is absent.
// Writes and data calls are appended to writes as text. The ByNode variants turn a node into a
// feature name through nodes and then reuse the name-based lookups, so a test fills one set of
// tables for both forms.
class FakeModel : public Kwpf::CDeviceModel {
public:
    // Current option per feature. SetOption refuses any feature not already present here, so a
    // test must seed a feature before it can write to it.
    std::map<std::string, std::string> values;
    std::map<std::string, std::vector<std::string>> options;
    // Keyed by (feature, attribute). Option attributes below are keyed by (feature, option,
    // attribute).
    std::map<std::pair<std::string, std::string>, std::string> attributes;
    std::map<std::tuple<std::string, std::string, std::string>, std::string> optionAttributes;
    // Feature name of a description node (by index), for the ByNode operations.
    std::map<uint32_t, std::string> nodes;
    // Writes as "feature=option"; setResult is answered for known features.
    std::vector<std::string> writes;
    // Returned by SetOption. When it is nonzero, the write is still recorded in writes, but values
    // keeps the old option.
    HRESULT setResult = 0;
    // Copied into the caller's result word on every accepted SetOption, whatever setResult is.
    DWORD setResultWord = 0;
    // Only recorded, never read, so a test can check which devmode buffer GetDevmodeOption or
    // SetOptions received.
    const DEVMODEW* lastDevmode = nullptr;
    // Set before the null and zero checks in SetOptions, so it holds the count even when that call
    // fails.
    DWORD lastPairCount = 0;

    HRESULT GetOption(PCSTR feature, PCSTR* option) override {
        // A null feature is looked up as the empty name rather than being used to build a
        // std::string.
        auto it = values.find(feature ? feature : "");
        // The returned pointer aims into the stored string, so a later successful SetOption of the
        // same feature can replace the text behind it.
        if (it == values.end() || !option) return E_FAIL;
        *option = it->second.c_str();
        return 0;
    }
    HRESULT GetDevmodeOption(const DEVMODEW* devmode, DWORD, PCSTR feature, PCSTR* option) override {
        lastDevmode = devmode;
        return GetOption(feature, option);
    }
    HRESULT SetOption(const PRINT_FEATURE_OPTION* pair, DWORD* result) override {
        // An unknown feature fails here without being added to writes.
        if (!pair || !values.count(pair->pszFeature)) return E_FAIL;
        writes.push_back(std::string(pair->pszFeature) + "=" + pair->pszOption);
        if (setResult == 0) values[pair->pszFeature] = pair->pszOption;
        if (result) *result = setResultWord;
        return setResult;
    }
    HRESULT SetOptions(DEVMODEW* devmode, DWORD, BOOL, const PRINT_FEATURE_OPTION* pairs, DWORD count, DWORD* written,
                       DWORD* result) override {
        lastDevmode = devmode;
        lastPairCount = count;
        if (!pairs || count == 0) return E_FAIL;
        // Only the first pair is applied and the rest are ignored. With three pairs, one write is
        // recorded and written becomes 1 on success.
        HRESULT hr = SetOption(&pairs[0], result);
        if (hr == 0 && written) *written = 1;
        return hr;
    }
    HRESULT EnumOptions(PCSTR feature, PCSTR** list, DWORD* count) override {
        auto it = options.find(feature ? feature : "");
        if (it == options.end()) return E_FAIL;
        // lists_ keeps the pointer array alive after return. The array is rebuilt on each call for
        // the same feature, which replaces any array handed out earlier for it.
        auto& kept = lists_[it->first];
        kept.clear();
        for (auto& o : it->second) kept.push_back(o.c_str());
        *list = kept.data();
        *count = static_cast<DWORD>(kept.size());
        return 0;
    }
    HRESULT EnumOptionsByNode(const Kwpf::DxdNodeRef* node, PCSTR** list, DWORD* count) override {
        // A null or unmapped node becomes the empty name, which fails unless the test seeded
        // options under "".
        return EnumOptions(NameOf(node), list, count);
    }
    HRESULT GetFeatureAttribute(PCSTR feature, PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size) override {
        auto it = attributes.find({feature ? feature : "", attribute ? attribute : ""});
        if (it == attributes.end()) return E_FAIL;
        return Text(it->second, type, value, size);
    }
    HRESULT GetFeatureAttributeByNode(const Kwpf::DxdNodeRef* node, PCSTR attribute, DWORD* type, PBYTE* value,
                                      DWORD* size) override {
        return GetFeatureAttribute(NameOf(node), attribute, type, value, size);
    }
    HRESULT GetOptionAttribute(PCSTR feature, PCSTR option, PCSTR attribute, DWORD* type, PBYTE* value,
                               DWORD* size) override {
        auto it = optionAttributes.find({feature ? feature : "", option ? option : "", attribute ? attribute : ""});
        if (it == optionAttributes.end()) return E_FAIL;
        return Text(it->second, type, value, size);
    }
    HRESULT GetOptionAttributeByNode(const Kwpf::DxdNodeRef* node, PCSTR option, PCSTR attribute, DWORD* type,
                                     PBYTE* value, DWORD* size) override {
        return GetOptionAttribute(NameOf(node), option, attribute, type, value, size);
    }
    // A read is still logged in writes, as "get-data X". It reports size 0 and success without
    // touching the buffer.
    HRESULT GetFeatureData(PCSTR feature, void*, DWORD* size) override {
        writes.push_back(std::string("get-data ") + feature);
        if (size) *size = 0;
        return 0;
    }
    HRESULT SetFeatureData(PCSTR feature, const void*, DWORD size) override {
        // For example, a size of 16 for Color is logged as "set-data Color 16".
        writes.push_back(std::string("set-data ") + feature + " " + std::to_string(size));
        return 0;
    }

private:
    const char* NameOf(const Kwpf::DxdNodeRef* node) {
        // A null node is looked up as index 0.
        auto it = nodes.find(node ? node->index : 0);
        return it == nodes.end() ? "" : it->second.c_str();
    }
    // All three out-pointers are required. The type is always 5. The value points into the table's
    // own string. The size counts the terminating NUL, so "Letter" gives 7.
    HRESULT Text(const std::string& text, DWORD* type, PBYTE* value, DWORD* size) {
        if (!type || !value || !size) return E_FAIL;
        *type = 5;
        *value = reinterpret_cast<PBYTE>(const_cast<char*>(text.c_str()));
        *size = static_cast<DWORD>(text.size() + 1);
        return 0;
    }
    std::map<std::string, std::vector<PCSTR>> lists_;
};

// A container whose core kind the test chooses.
class FakeContainer : public Kwpf::CDeviceModelContainer {
public:
    // True unless the test clears it.
    bool unidrv = true;
    bool IsUnidrv() override { return unidrv; }
};

// A manager whose customised-driver flag the test chooses.
class FakeManager : public Kwpf::CDeviceModelMgr {
public:
    // False unless the test sets it.
    bool customized = false;
    bool IsCustomizedDriver() override { return customized; }
};

}  // namespace plugintest
