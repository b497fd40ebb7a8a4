// Stand-ins for the paper and special feature tests: a plug-in model answering from tables,
// a core model with typed option attributes, a container whose core kind is chosen, and a
// manager that routes names to the feature objects under test or to a table of values.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "model/devicemodel.h"
#include "model/devicemodelmgr.h"
#include "model/feature.h"
#include "util/kwfile.h"
#include "util/utilities.h"
#include "win/printcore.h"

namespace papertest {

using Kwpf::CFeature;
using Kwpf::DxdNodeRef;

// Model 0: features of a description, by name, with text attributes and values.
class FakePlugInModel : public Kwpf::CDeviceModel {
public:
    // attrs holds feature attributes by keyword and optionAttrs holds them per option.
    // displayNames are served as wide text, and pointers backs the option list that Hand returns.
    struct Feature {
        std::map<std::string, std::string> attrs;
        std::vector<std::string> options;
        std::map<std::string, std::map<std::string, std::string>> optionAttrs;
        std::map<std::string, std::u16string> displayNames;
        std::vector<PCSTR> pointers;
    };

    // The node index is the 1-based position in names, and a new name is registered on first use.
    // For example, "A" gets 1, "B" gets 2 and "A" again gets 1. Index 0 is never given out, so
    // ByNode rejects it.
    DxdNodeRef Node(const std::string& name) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return DxdNodeRef{0, static_cast<uint32_t>(i + 1)};
        names.push_back(name);
        features[name];
        return DxdNodeRef{0, static_cast<uint32_t>(names.size())};
    }
    Feature& Def(const std::string& name) {
        Node(name);
        return features[name];
    }

    HRESULT EnumOptionsByNode(const DxdNodeRef* node, PCSTR** list, DWORD* count) override {
        Feature* f = ByNode(node);
        return f ? Hand(*f, list, count) : E_FAIL;
    }
    HRESULT EnumOptions(PCSTR feature, PCSTR** list, DWORD* count) override {
        auto it = features.find(feature ? feature : "");
        return it == features.end() ? E_FAIL : Hand(it->second, list, count);
    }
    HRESULT GetFeatureAttributeByNode(const DxdNodeRef* node, PCSTR keyword, DWORD* type, PBYTE* value,
                                      DWORD* size) override {
        Feature* f = ByNode(node);
        return f ? Text(f->attrs, keyword, type, value, size) : E_FAIL;
    }
    HRESULT GetFeatureAttribute(PCSTR feature, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override {
        auto it = features.find(feature ? feature : "");
        return it == features.end() ? E_FAIL : Text(it->second.attrs, keyword, type, value, size);
    }
    HRESULT GetOptionAttributeByNode(const DxdNodeRef* node, PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value,
                                     DWORD* size) override {
        Feature* f = ByNode(node);
        return f ? OptionAttr(*f, option, keyword, type, value, size) : E_FAIL;
    }
    HRESULT GetOptionAttribute(PCSTR feature, PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value,
                               DWORD* size) override {
        auto it = features.find(feature ? feature : "");
        return it == features.end() ? E_FAIL : OptionAttr(it->second, option, keyword, type, value, size);
    }
    // Reads the values table, which only SetOption and SetOptions fill; defining a feature doesn't
    // give it a value.
    HRESULT GetOption(PCSTR feature, PCSTR* option) override {
        auto it = values.find(feature ? feature : "");
        if (it == values.end()) return E_FAIL;
        *option = it->second.c_str();
        return 0;
    }
    HRESULT GetDevmodeOption(const DEVMODEW*, DWORD, PCSTR feature, PCSTR* option) override {
        return GetOption(feature, option);
    }
    // Only features registered through Node or Def are accepted; the option text is stored without
    // being checked against options.
    HRESULT SetOption(const PRINT_FEATURE_OPTION* pair, DWORD* result) override {
        if (!pair || !features.count(pair->pszFeature)) return E_FAIL;
        values[pair->pszFeature] = pair->pszOption;
        if (result) *result = 0;
        return 0;
    }
    // Stops at the first refused pair, leaving earlier pairs applied.
    HRESULT SetOptions(DEVMODEW*, DWORD, BOOL, const PRINT_FEATURE_OPTION* pairs, DWORD count, DWORD* written,
                       DWORD* result) override {
        for (DWORD i = 0; i < count; ++i)
            if (SetOption(&pairs[i], nullptr) != 0) return E_FAIL;
        if (written) *written = count;
        if (result) *result = 0;
        return 0;
    }
    // Size-query pattern: bytes are copied only when *size is large enough, but the real size is
    // always reported and success returned, even for a buffer that is too small.
    HRESULT GetFeatureData(PCSTR feature, void* buffer, DWORD* size) override {
        auto it = data.find(feature);
        if (it == data.end() || !size) return E_FAIL;
        if (buffer && *size >= it->second.size()) std::memcpy(buffer, it->second.data(), it->second.size());
        *size = static_cast<DWORD>(it->second.size());
        return 0;
    }
    HRESULT SetFeatureData(PCSTR feature, const void* bytes, DWORD size) override {
        // Creates the entry or replaces its bytes; feature must not be null.
        data[feature].assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
        return 0;
    }

    std::vector<std::string> names;
    std::map<std::string, Feature> features;
    std::map<std::string, std::string> values;
    std::map<std::string, std::vector<uint8_t>> data;

private:
    // Indexes run from 1 to names.size(); 0, anything larger, or a null node gives null.
    Feature* ByNode(const DxdNodeRef* node) {
        if (!node || node->index == 0 || node->index > names.size()) return nullptr;
        return &features[names[node->index - 1]];
    }
    // The pointer list is rebuilt on each call, so a list returned earlier for this feature must
    // not be used afterwards.
    static HRESULT Hand(Feature& f, PCSTR** list, DWORD* count) {
        f.pointers.clear();
        for (const auto& o : f.options) f.pointers.push_back(o.c_str());
        *list = f.pointers.data();
        *count = static_cast<DWORD>(f.pointers.size());
        return 0;
    }
    // Serves narrow text as type 5, with size including the NUL.
    static HRESULT Text(const std::map<std::string, std::string>& attrs, PCSTR keyword, DWORD* type, PBYTE* value,
                        DWORD* size) {
        auto it = attrs.find(keyword ? keyword : "");
        if (it == attrs.end()) return E_FAIL;
        *type = 5;
        *value = reinterpret_cast<PBYTE>(const_cast<char*>(it->second.c_str()));
        *size = static_cast<DWORD>(it->second.size() + 1);
        return 0;
    }
    // DisplayName comes from displayNames as type 6 with size in bytes and no terminator, so u"A4"
    // reports 4. Any other keyword is looked up as text in the option's attributes.
    static HRESULT OptionAttr(Feature& f, PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
        if (!option || !keyword) return E_FAIL;
        if (std::strcmp(keyword, "DisplayName") == 0) {
            auto it = f.displayNames.find(option);
            if (it == f.displayNames.end()) return E_FAIL;
            *type = 6;
            *value = reinterpret_cast<PBYTE>(const_cast<char16_t*>(it->second.c_str()));
            *size = static_cast<DWORD>(it->second.size() * 2);
            return 0;
        }
        auto it = f.optionAttrs.find(option);
        return it == f.optionAttrs.end() ? E_FAIL : Text(it->second, keyword, type, value, size);
    }
};

// Model 1: a core with values, option lists and typed option attributes.
class FakeCoreModel : public Kwpf::CDeviceModel {
public:
    void SetAttr(const std::string& feature, const std::string& option, const std::string& keyword, DWORD type,
                 std::vector<uint8_t> bytes) {
        // Keys join feature, option and keyword with '|', the same form GetOptionAttribute builds
        // for its lookup.
        attrs[feature + "|" + option + "|" + keyword] = {type, std::move(bytes)};
    }
    // Packs each int32 into 4 bytes in native order. {210, 297} becomes 8 bytes, which a type 8
    // reader turns back into two numbers.
    void SetWords(const std::string& feature, const std::string& option, const std::string& keyword, DWORD type,
                  std::vector<int32_t> words) {
        std::vector<uint8_t> bytes(words.size() * 4);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        SetAttr(feature, option, keyword, type, std::move(bytes));
    }

    // All features share one pointers vector, so any call invalidates the list returned by the
    // previous call.
    HRESULT EnumOptions(PCSTR feature, PCSTR** list, DWORD* count) override {
        auto it = options.find(feature ? feature : "");
        if (it == options.end()) return E_FAIL;
        pointers.clear();
        for (const auto& o : it->second) pointers.push_back(o.c_str());
        *list = pointers.data();
        *count = static_cast<DWORD>(pointers.size());
        return 0;
    }
    HRESULT GetOption(PCSTR feature, PCSTR* option) override {
        auto it = values.find(feature ? feature : "");
        if (it == values.end()) return E_FAIL;
        *option = it->second.c_str();
        return 0;
    }
    HRESULT GetDevmodeOption(const DEVMODEW*, DWORD, PCSTR feature, PCSTR* option) override {
        return GetOption(feature, option);
    }
    // Only features that already hold a value can be set, unlike the plug-in model, which checks
    // defined features.
    HRESULT SetOption(const PRINT_FEATURE_OPTION* pair, DWORD* result) override {
        if (!pair || !values.count(pair->pszFeature)) return E_FAIL;
        values[pair->pszFeature] = pair->pszOption;
        if (result) *result = 0;
        return 0;
    }
    // Records the pairs and the resolve flag, then writes every value without validation. It
    // reports count as written and returns setOptionsResult even when that signals failure.
    HRESULT SetOptions(DEVMODEW*, DWORD, BOOL resolve, const PRINT_FEATURE_OPTION* pairs, DWORD count,
                       DWORD* written, DWORD* result) override {
        lastPairs.clear();
        lastResolve = resolve;
        for (DWORD i = 0; i < count; ++i) {
            lastPairs.emplace_back(pairs[i].pszFeature, pairs[i].pszOption);
            values[pairs[i].pszFeature] = pairs[i].pszOption;
        }
        if (written) *written = count;
        if (result) *result = 0;
        return setOptionsResult;
    }
    HRESULT GetOptionAttribute(PCSTR feature, PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value,
                               DWORD* size) override {
        auto it = attrs.find(std::string(feature ? feature : "") + "|" + (option ? option : "") + "|" +
                             (keyword ? keyword : ""));
        if (it == attrs.end()) return E_FAIL;
        *type = it->second.first;
        *value = it->second.second.data();
        *size = static_cast<DWORD>(it->second.second.size());
        return 0;
    }

    std::map<std::string, std::vector<std::string>> options;
    std::map<std::string, std::string> values;
    std::map<std::string, std::pair<DWORD, std::vector<uint8_t>>> attrs;
    std::vector<std::pair<std::string, std::string>> lastPairs;
    BOOL lastResolve = FALSE;
    HRESULT setOptionsResult = 0;
    std::vector<PCSTR> pointers;
};

class FakeContainer : public Kwpf::CDeviceModelContainer {
public:
    // Lets a test choose which core kind the features see.
    bool IsUnidrv() override { return unidrv; }
    bool unidrv = true;
};

// Names answered by the feature objects registered in features, the public device-mode
// fields by the device mode, everything else by the values table.
class FakeManager : public Kwpf::CDeviceModelMgr {
public:
    // Lookup order: registered feature objects, then public device-mode fields, then the values
    // table.
    HRESULT GetFeatureValuePtr(PCSTR name, PCSTR* value) override {
        if (!name || !value) return E_FAIL;
        if (CFeature* f = Find(name)) return f->GetValue(value);
        std::string field;
        if (ReadField(publicDevmode, name, &field)) {
            *value = Keep(field);
            return 0;
        }
        auto it = values.find(name);
        if (it == values.end()) return E_FAIL;
        *value = it->second.c_str();
        return 0;
    }
    HRESULT GetFeatureValue(const std::string& name, std::string* value) override {
        PCSTR p = nullptr;
        HRESULT hr = GetFeatureValuePtr(name.c_str(), &p);
        // A success with a null pointer is also treated as failure, and value becomes empty.
        value->assign(hr == 0 && p ? p : "");
        return hr == 0 && p ? 0 : E_FAIL;
    }
    HRESULT GetFeatureValueW(const std::string& name, std::u16string* value) override {
        std::string v;
        if (GetFeatureValue(name, &v) != 0) return E_FAIL;
        *value = Kwpf::Utf8ToWide(v);
        return 0;
    }
    HRESULT GetFeatureValueInt(const std::string& name, int* value) override {
        std::string v;
        HRESULT hr = GetFeatureValue(name, &v);
        *value = hr == 0 ? Kwpf::ParseNumberString(v) : 0;
        return hr;
    }
    HRESULT SetFeatureValuePtr(PCSTR name, PCSTR value, DWORD* result) override {
        if (!name || !value) return E_FAIL;
        // Every attempt is counted in writes, including those that later fail or are refused.
        ++writes[name];
        if (CFeature* f = Find(name)) return f->SetValue(value, result);
        if (WriteField(publicDevmode, name, value)) return 0;
        // refused is checked only after feature objects and device-mode fields, and only its keys
        // matter. dmFormName can't be written, so it ends up in values.
        if (refused.count(name)) return E_FAIL;
        values[name] = value;
        return 0;
    }
    HRESULT SetFeatureValue(const std::string& name, const std::string& value) override {
        return SetFeatureValuePtr(name.c_str(), value.c_str(), nullptr) == 0 ? 0 : E_FAIL;
    }
    HRESULT SetFeatureValueW(const std::string& name, const std::u16string& value) override {
        return SetFeatureValue(name, Kwpf::WideToUtf8(value));
    }
    HRESULT SetFeatureValueInt(const std::string& name, int value) override {
        return SetFeatureValue(name, std::to_string(value));
    }
    // Device-mode fields are checked before feature objects here, the reverse of
    // GetFeatureValuePtr. Names that neither handles come from devmodeValues.
    HRESULT GetDevmodeFeatureValue(const DEVMODEW* devmode, DWORD size, PCSTR name, PCSTR* value) override {
        if (!name || !value) return E_FAIL;
        std::string field;
        if (ReadField(devmode, name, &field)) {
            *value = Keep(field);
            return 0;
        }
        if (CFeature* f = Find(name)) return f->GetDevmodeValue(devmode, size, value);
        auto it = devmodeValues.find(name);
        if (it == devmodeValues.end()) return E_FAIL;
        *value = it->second.c_str();
        return 0;
    }
    HRESULT SetDevmodeFeatureValue(DEVMODEW* devmode, DWORD size, const PRINT_FEATURE_OPTION& pair) override {
        if (WriteField(devmode, pair.pszFeature, pair.pszOption)) return 0;
        if (CFeature* f = Find(pair.pszFeature)) {
            DWORD written = 0, result = 0;
            // A feature object receives the single pair with resolve set to TRUE.
            return f->SetDevmodeValues(devmode, size, TRUE, &pair, 1, &written, &result);
        }
        devmodeValues[pair.pszFeature] = pair.pszOption;
        return 0;
    }
    HRESULT GetOptionNames(const std::string& name, std::vector<std::string>* options, int filter) override {
        CFeature* f = Find(name.c_str());
        PCSTR* list = nullptr;
        DWORD count = 0;
        // Only feature objects have option lists; filter is passed through unchanged.
        if (!f || f->GetOptions(&list, &count, static_cast<DWORD>(filter)) != 0) return E_FAIL;
        options->assign(list, list + count);
        return 0;
    }
    HRESULT GetOptionAttribute(PCSTR name, PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value,
                               DWORD* size) override {
        CFeature* f = Find(name);
        return f ? f->GetOptionAttribute(option, keyword, type, value, size) : E_FAIL;
    }
    HRESULT GetFeatureAttribute(PCSTR name, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override {
        CFeature* f = Find(name);
        return f ? f->GetAttribute(keyword, type, value, size) : E_FAIL;
    }
    HRESULT GetFeatureAttributeList(const std::string& name, const std::string& keyword,
                                    std::vector<std::string>* out) override {
        // Preset lists keyed "name|keyword" take priority. Otherwise one attribute is read and
        // returned as a single text entry.
        auto it = attrLists.find(name + "|" + keyword);
        if (it != attrLists.end()) {
            *out = it->second;
            return 0;
        }
        DWORD type = 0, size = 0;
        PBYTE value = nullptr;
        if (GetFeatureAttribute(name.c_str(), keyword.c_str(), &type, &value, &size) != 0 || !value) return E_FAIL;
        const char* text = reinterpret_cast<const char*>(value);
        // The text is bounded by the reported size, or by its NUL when size is 0.
        out->push_back(std::string(text, strnlen(text, size ? size : std::strlen(text))));
        return 0;
    }
    HRESULT GetOptionAttributeList(const std::string& name, const std::string& option, const std::string& keyword,
                                   std::vector<std::string>* out) override {
        DWORD type = 0, size = 0;
        PBYTE value = nullptr;
        if (GetOptionAttribute(name.c_str(), option.c_str(), keyword.c_str(), &type, &value, &size) != 0 || !value)
            return E_FAIL;
        // Type 4 gives one unsigned number; type 8 gives two and type 9 four signed 32-bit
        // numbers. For example, 8 bytes holding 210 and 297 give "210" and "297".
        if (type == 4) {
            DWORD n;
            std::memcpy(&n, value, 4);
            out->push_back(std::to_string(n));
        } else if ((type == 8 || type == 9) && size >= (type == 8 ? 8u : 16u)) {
            for (DWORD i = 0; i < (type == 8 ? 2u : 4u); ++i) {
                int32_t n;
                std::memcpy(&n, value + i * 4, 4);
                out->push_back(std::to_string(n));
            }
        } else {
            out->push_back(reinterpret_cast<const char*>(value));
        }
        return 0;
    }
    HRESULT GetGlobalAttribute(const std::string& keyword, std::string* value) override {
        auto it = globals.find(keyword);
        if (it == globals.end()) return E_FAIL;
        *value = it->second;
        return 0;
    }
    HANDLE GetPrinterHandle() override { return printer; }
    Kwpf::CDeviceDescription_PlugIn* GetDeviceDescription() override { return nullptr; }
    DEVMODEW* GetPublicDevmode() override { return publicDevmode; }
    int GetSettingsMode() override { return settingsMode; }
    BYTE GetInitMode() override { return initMode; }
    bool IsFormDatabaseEmulated() override { return emulated; }
    bool IsCustomizedDriver() override { return customized; }

    CFeature* Find(PCSTR name) {
        auto it = features.find(name ? name : "");
        return it == features.end() ? nullptr : it->second;
    }

    // Owned elsewhere, for example by World::owned.
    std::map<std::string, CFeature*> features;  // not owned
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> devmodeValues;
    std::map<std::string, std::vector<std::string>> attrLists;  // "name|keyword"
    std::map<std::string, std::string> globals;
    // Number of SetFeatureValuePtr calls per name, counted before routing.
    std::map<std::string, int> writes;
    // Names whose writes fail once they would reach the values table; only presence counts, not
    // the number.
    std::map<std::string, int> refused;
    DEVMODEW* publicDevmode = nullptr;
    HANDLE printer = nullptr;
    int settingsMode = 1;
    BYTE initMode = 0;
    bool emulated = false;
    bool customized = false;

private:
    // A std::list never moves its elements, so every pointer handed out stays valid while more
    // strings are added.
    PCSTR Keep(const std::string& text) {
        kept_.push_back(text);
        return kept_.back().c_str();
    }
    static bool ReadField(const DEVMODEW* dm, PCSTR name, std::string* out) {
        if (!dm || !name) return false;
        std::string n = name;
        // dmFormName is readable but not writable, since WriteField doesn't list it.
        if (n == "dmPaperSize") *out = std::to_string(dm->dmPaperSize);
        else if (n == "PaperLength") *out = std::to_string(dm->dmPaperLength);
        else if (n == "PaperWidth") *out = std::to_string(dm->dmPaperWidth);
        else if (n == "DMFields") *out = std::to_string(dm->dmFields);
        else if (n == "dmFormName") *out = Kwpf::WideToUtf8(dm->dmFormName);
        else return false;
        return true;
    }
    static bool WriteField(DEVMODEW* dm, PCSTR name, PCSTR value) {
        if (!dm || !name || !value) return false;
        std::string n = name;
        // Text that isn't numeric becomes 0, and paper values are truncated to SHORT.
        long v = std::strtol(value, nullptr, 10);
        if (n == "dmPaperSize") dm->dmPaperSize = static_cast<SHORT>(v);
        else if (n == "PaperLength") dm->dmPaperLength = static_cast<SHORT>(v);
        else if (n == "PaperWidth") dm->dmPaperWidth = static_cast<SHORT>(v);
        else if (n == "DMFields") dm->dmFields = static_cast<DWORD>(std::strtoul(value, nullptr, 10));
        else return false;
        return true;
    }
    std::list<std::string> kept_;
};

// A test's models, container and manager. Models are owned by the container.
struct World {
    World() {
        plugin = new FakePlugInModel;
        core = new FakeCoreModel;
        container.AddModel(0, plugin);
        container.AddModel(1, core);
    }
    template <typename T>
    T* Make(const std::string& name) {
        names.push_back(name);
        DxdNodeRef node = plugin->Node(name);
        auto* f = new T(&manager, &container, names.back().c_str(), node);
        owned.emplace_back(f);
        manager.features[name] = f;
        return f;
    }
    FakePlugInModel* plugin;
    FakeCoreModel* core;
    FakeContainer container;
    FakeManager manager;
    std::list<std::string> names;
    std::vector<std::unique_ptr<CFeature>> owned;
};

// Macro evaluator answering from a table; installed for the test's life.
class TableMacroEvaluator : public Kwpf::IOptionMacroEvaluator {
public:
    TableMacroEvaluator() { Kwpf::SetOptionMacroEvaluator(this); }
    // The destructor installs null rather than any evaluator that was active before.
    ~TableMacroEvaluator() override { Kwpf::SetOptionMacroEvaluator(nullptr); }
    bool EvaluateMacroForManager(Kwpf::CDeviceModelMgr*, const std::string& macro, const std::string& argument,
                                 std::vector<std::string>* allowed) override {
        // Every query is recorded as "macro(argument)", even when no answer exists; on a miss,
        // allowed is left unchanged.
        asked.push_back(macro + "(" + argument + ")");
        auto it = macros.find(macro);
        if (it == macros.end()) return false;
        if (allowed) *allowed = it->second;
        return true;
    }
    std::map<std::string, std::vector<std::string>> macros;
    std::vector<std::string> asked;
};

// size is in bytes, and an odd last byte is dropped. This matches the DisplayName size from
// OptionAttr: 4 bytes give two characters.
inline std::u16string Wide(PBYTE value, DWORD size) {
    std::u16string s(size / 2, u'\0');
    std::memcpy(s.data(), value, s.size() * 2);
    return s;
}

}  // namespace papertest
