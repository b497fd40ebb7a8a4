/*
 * Answers the print core helper calls a driver's plug-ins make, using a parsed PPD or GPD core
 * file instead of a running core. CoreHelper::FromPrinter reads the driver's data file and hands
 * it to FromText, which parses it and builds a CoreHelperImpl. That object owns one CoreState and
 * makes either a PostScript or a raster helper that points at it. The helper methods that carry
 * data forward to CoreState. There, Enter first counts the call and applies any failure or fault
 * set by a test, then the arguments are checked and the answer comes from the file's features, the
 * current option map or the font table.
 */
#include "corehelper/corehelper.h"

#include <cstddef>
#include <cstring>
#include <list>

#include "util/kwfile.h"
#include "win/files.h"
#include "win/spooler.h"
#include "win/sync.h"

namespace prthost {

namespace {

#ifndef SETOPTIONS_RESULT_NO_CONFLICT
// SetOptions reports this value as its conflict result; it is defined as 0 only when the included
// headers do not already define it.
#define SETOPTIONS_RESULT_NO_CONFLICT 0
#endif

// Sizes the per-call arrays, so GetOptionAttribute must stay the last CoreCall enumerator.
constexpr int kCallKinds = static_cast<int>(CoreCall::GetOptionAttribute) + 1;

std::u16string Wide(const std::string& text) { return Kwpf::Utf8ToWide(text); }
std::string Narrow(const std::u16string& text) { return Kwpf::WideToUtf8(text); }

// Appends three page features that a PostScript core provides itself. Each one's display name
// equals its name, and its default is its first option, so %PagePerSheet starts at "1".
void AddSynthesised(CoreFile* file) {
    struct Synth {
        const char* name;
        std::vector<const char*> options;
    };
    const Synth synth[] = {{"%PageOrder", {"FrontToBack", "BackToFront"}},
                           {"%PagePerSheet", {"1", "2", "4", "6", "9", "16"}},
                           {"%Orientation", {"Portrait", "Landscape", "RotatedLandscape"}}};
    for (const Synth& s : synth) {
        // A feature of the same name in the file wins and is left exactly as parsed.
        if (file->FindFeature(s.name)) continue;
        CoreFeature f;
        f.name = f.displayName = s.name;
        for (const char* o : s.options) {
            CoreOption option;
            option.name = option.displayName = o;
            f.options.push_back(std::move(option));
        }
        // front() has an element to return because every entry of synth lists at least one option.
        f.defaultOption = f.options.front().name;
        file->features.push_back(std::move(f));
    }
}

// What both cores share: the table, the current options, the font table and the failures.
class CoreState {
public:
    // Builds the lookup tables once. featureNames_ and optionNames_ hold c_str pointers into
    // file_, which no method below changes, so those arrays can be handed straight to callers.
    explicit CoreState(CoreFile file) : file_(std::move(file)) {
        for (const auto& f : file_.features) {
            featureNames_.push_back(f.name.c_str());
            // Every feature starts at its file default; RestoreOptions or SetOptions may replace
            // it later.
            current_[f.name] = f.defaultOption;
            auto& names = optionNames_[f.name];
            for (const auto& o : f.options) names.push_back(o.name.c_str());
        }
        for (const auto& [face, device] : file_.fontSubstitutions) {
            std::u16string w = Wide(face);
            // A face that converts to an empty wide string is skipped, so no entry has an empty
            // key.
            if (!w.empty()) fonts_[w] = Wide(device);
        }
    }

    // Counts the call; the failure result to answer instead, or S_OK to go on.
    HRESULT Enter(CoreCall call) {
        // The count goes up before anything else, so failed and faulted calls are counted too. A
        // fault takes precedence over a set failure, and an unset failure is 0, which is S_OK.
        int k = static_cast<int>(call);
        ++counts_[k];
        if (faults_[k]) throw prt::StructuredException{EXCEPTION_ACCESS_VIOLATION};
        return failures_[k];
    }

    // The returned pointer points into the current_ string for the feature, and a later SetOptions
    // of that feature replaces that string.
    HRESULT GetOption(PCSTR feature, PCSTR* option) {
        if (HRESULT hr = Enter(CoreCall::GetOption)) return hr;
        if (!feature || !option) return E_INVALIDARG;
        auto it = current_.find(feature);
        if (it == current_.end()) return E_INVALIDARG;
        *option = it->second.c_str();
        return S_OK;
    }

    // Not owned; SetOptions falls back to it when its caller passes no device mode.
    void BindDevmode(DEVMODEW* devmode) { bound_ = devmode; }

    // As a real core does, a chosen paper shows in the public fields, where readers look first.
    static void ShowPaperInDevmode(DEVMODEW* dm, std::string_view feature, std::string_view option) {
        // Only the two paper feature names touch the device mode; any other pair leaves it as it
        // is.
        if (!dm || (feature != "PaperSize" && feature != "PageSize")) return;
        // The caller's dmSize must reach past dmPaperSize, so a shorter public part is never
        // written beyond its end.
        if (dm->dmSize < offsetof(DEVMODEW, dmPaperSize) + sizeof(dm->dmPaperSize)) return;
        // An option not in this table, for example "Legal", leaves dmPaperSize and dmFields
        // unchanged.
        static const std::pair<std::string_view, short> kCodes[] = {
            {"LETTER", 1}, {"Letter", 1}, {"A3", 8}, {"A4", 9}};
        for (const auto& [name, code] : kCodes)
            if (option == name) {
                dm->dmPaperSize = code;
                dm->dmFields |= DM_PAPERSIZE;
            }
    }

    HRESULT SetOptions(const PRINT_FEATURE_OPTION* pairs, DWORD count, DWORD* written, DWORD* result,
                       DEVMODEW* devmode = nullptr) {
        if (HRESULT hr = Enter(CoreCall::SetOptions)) return hr;
        // An empty batch is rejected before any pair is looked at.
        if (!pairs || count == 0) return E_INVALIDARG;
        // All pairs are checked before any is taken.
        for (DWORD i = 0; i < count; ++i) {
            if (!pairs[i].pszFeature || !pairs[i].pszOption) return E_INVALIDARG;
            const CoreFeature* f = file_.FindFeature(pairs[i].pszFeature);
            // Any unknown feature or option rejects the whole batch, so current_ stays exactly as
            // it was.
            if (!f || !f->FindOption(pairs[i].pszOption)) return E_INVALIDARG;
        }
        // With duplicate features the later pair wins: PageSize=A4 then PageSize=Letter leaves
        // Letter.
        for (DWORD i = 0; i < count; ++i) current_[pairs[i].pszFeature] = pairs[i].pszOption;
        // A device mode passed by the caller takes precedence over the bound one.
        if (!devmode) devmode = bound_;
        // Runs once per pair, so with duplicate paper pairs the last one decides dmPaperSize.
        for (DWORD i = 0; i < count; ++i) ShowPaperInDevmode(devmode, pairs[i].pszFeature, pairs[i].pszOption);
        if (written) *written = count;
        // No constraints are evaluated, so every accepted batch reports no conflict.
        if (result) *result = SETOPTIONS_RESULT_NO_CONFLICT;
        return S_OK;
    }

    HRESULT EnumFeatures(PCSTR** list, DWORD* count) {
        if (HRESULT hr = Enter(CoreCall::EnumFeatures)) return hr;
        // Null outputs give E_POINTER here, while the other methods answer E_INVALIDARG.
        if (!list || !count) return E_POINTER;
        *list = featureNames_.empty() ? nullptr : featureNames_.data();
        *count = static_cast<DWORD>(featureNames_.size());
        return S_OK;
    }

    HRESULT EnumOptions(PCSTR feature, PCSTR** list, DWORD* count) {
        if (HRESULT hr = Enter(CoreCall::EnumOptions)) return hr;
        // The returned array belongs to optionNames_ and lists the options in file order.
        if (!feature || !list || !count) return E_INVALIDARG;
        auto it = optionNames_.find(feature);
        if (it == optionNames_.end()) return E_INVALIDARG;
        *list = it->second.data();
        *count = static_cast<DWORD>(it->second.size());
        return S_OK;
    }

    HRESULT GetFontSubstitution(PCWSTR face, PCWSTR* device) {
        if (HRESULT hr = Enter(CoreCall::GetFontSubstitution)) return hr;
        if (!face || !device) return E_INVALIDARG;
        auto it = fonts_.find(face);
        // A missing face and a face mapped to an empty device name both give E_FAIL, with the
        // output cleared to null.
        if (it == fonts_.end() || it->second.empty()) {
            *device = nullptr;
            return E_FAIL;
        }
        *device = it->second.c_str();
        return S_OK;
    }

    HRESULT SetFontSubstitution(PCWSTR face, PCWSTR device) {
        if (HRESULT hr = Enter(CoreCall::SetFontSubstitution)) return hr;
        // An empty face is refused, which matches the constructor never storing an empty key.
        if (!face || !*face) return E_INVALIDARG;
        // An empty or null device name removes the mapping instead of storing an empty one.
        if (device && *device)
            fonts_[face] = device;
        else
            fonts_.erase(face);
        return S_OK;
    }

    HRESULT GetGlobalAttribute(PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size) {
        if (HRESULT hr = Enter(CoreCall::GetGlobalAttribute)) return hr;
        if (!attribute || !type || !value || !size) return E_INVALIDARG;
        // Only the file's global attributes are consulted; there are no built-in names at this
        // level.
        auto it = file_.globals.find(attribute);
        if (it == file_.globals.end()) return E_INVALIDARG;
        return Answer(it->second, type, value, size);
    }

    HRESULT GetFeatureAttribute(PCSTR feature, PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size) {
        if (HRESULT hr = Enter(CoreCall::GetFeatureAttribute)) return hr;
        if (!feature || !attribute || !type || !value || !size) return E_INVALIDARG;
        const CoreFeature* f = file_.FindFeature(feature);
        if (!f) return E_INVALIDARG;
        // The three built-in names are checked before the file's map, so a file attribute with the
        // same name is never returned.
        if (std::strcmp(attribute, "DisplayName") == 0) return AnswerWide(f->displayName, type, value, size);
        // The value is built on the spot, so it goes through AnswerKept to give its bytes storage
        // that lasts beyond this call.
        if (std::strcmp(attribute, "DefaultOption") == 0) return AnswerKept(TextAttribute(f->defaultOption), type, value, size);
        // Answers "InstallableOptions" for installable features and an empty text for all others.
        if (std::strcmp(attribute, "OpenGroupType") == 0)
            return AnswerKept(TextAttribute(f->installable ? "InstallableOptions" : ""), type, value, size);
        auto it = f->attributes.find(attribute);
        if (it == f->attributes.end()) return E_INVALIDARG;
        return Answer(it->second, type, value, size);
    }

    HRESULT GetOptionAttribute(PCSTR feature, PCSTR option, PCSTR attribute, DWORD* type, PBYTE* value,
                               DWORD* size) {
        if (HRESULT hr = Enter(CoreCall::GetOptionAttribute)) return hr;
        if (!feature || !option || !attribute || !type || !value || !size) return E_INVALIDARG;
        const CoreFeature* f = file_.FindFeature(feature);
        // An unknown feature leaves o null, so it fails the same way an unknown option does.
        const CoreOption* o = f ? f->FindOption(option) : nullptr;
        if (!o) return E_INVALIDARG;
        if (std::strcmp(attribute, "DisplayName") == 0) return AnswerWide(o->displayName, type, value, size);
        auto it = o->attributes.find(attribute);
        if (it == o->attributes.end()) return E_INVALIDARG;
        return Answer(it->second, type, value, size);
    }

    // The failure stays in place for every later call of that kind until ClearFailures.
    void FailCall(CoreCall call, HRESULT result) { failures_[static_cast<int>(call)] = result; }
    void FaultCall(CoreCall call) { faults_[static_cast<int>(call)] = true; }
    // Resets failures and faults but keeps the call counts.
    void ClearFailures() {
        for (int k = 0; k < kCallKinds; ++k) {
            failures_[k] = S_OK;
            faults_[k] = false;
        }
    }
    int CallCount(CoreCall call) const { return counts_[static_cast<int>(call)]; }
    const CoreFile& File() const { return file_; }

private:
    // The value points into the attribute's own bytes, and callers get read access only through
    // this pointer.
    static HRESULT Answer(const CoreAttribute& a, DWORD* type, PBYTE* value, DWORD* size) {
        *type = a.type;
        *value = const_cast<PBYTE>(a.bytes.data());
        // A Boolean points to a whole word but counts one byte.
        *size = a.type == kADT_BOOL ? 1 : static_cast<DWORD>(a.bytes.size());
        return S_OK;
    }
    // kept_ is a std::list, so answers given earlier keep their address when more are added. It
    // grows with each such answer and is freed only with the state.
    HRESULT AnswerKept(CoreAttribute a, DWORD* type, PBYTE* value, DWORD* size) {
        kept_.push_back(std::move(a));
        return Answer(kept_.back(), type, value, size);
    }
    // Answers UTF-16 text with its terminator counted: "A4" gives 3 units of 2 bytes, so size is
    // 6. Empty text gives E_FAIL.
    HRESULT AnswerWide(const std::string& text, DWORD* type, PBYTE* value, DWORD* size) {
        std::u16string w = Wide(text);
        if (w.empty()) return E_FAIL;
        CoreAttribute a;
        a.type = kADT_UNICODE;
        a.bytes.resize((w.size() + 1) * sizeof(WCHAR));
        std::memcpy(a.bytes.data(), w.c_str(), a.bytes.size());
        return AnswerKept(std::move(a), type, value, size);
    }

public:
    // Lists features in file order, for example "PageSize=A4\nDuplex=None\n".
    std::string SavedOptions() const {
        std::string out;
        for (const auto& f : file_.features) {
            auto it = current_.find(f.name);
            if (it != current_.end()) out += f.name + "=" + it->second + "\n";
        }
        return out;
    }

    // Splits at '\n'; a last line without one is still taken. The feature is the text before the
    // first '=' and the option is everything after it.
    void RestoreOptions(std::string_view lines) {
        while (!lines.empty()) {
            size_t end = lines.find('\n');
            std::string_view line = lines.substr(0, end);
            lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
            size_t eq = line.find('=');
            // Lines without '=' are skipped, as are lines naming a feature or option the file
            // lacks.
            if (eq == std::string_view::npos) continue;
            const CoreFeature* f = file_.FindFeature(line.substr(0, eq));
            if (!f || !f->FindOption(line.substr(eq + 1))) continue;
            // The key comes from the file's feature name, so the map keeps one entry per feature.
            current_[f->name] = std::string(line.substr(eq + 1));
        }
    }

private:
    CoreFile file_;
    // Pointers into file_'s feature names, in file order, handed out by EnumFeatures.
    std::vector<PCSTR> featureNames_;
    std::map<std::string, std::vector<PCSTR>> optionNames_;
    // The one current option per feature, keyed by feature name.
    std::map<std::string, std::string> current_;
    // Font face to device font, in UTF-16; no entry has an empty face or an empty device.
    std::map<std::u16string, std::u16string> fonts_;
    // Storage for attribute answers made on the spot, keeping their bytes valid after the call
    // returns.
    std::list<CoreAttribute> kept_;
    // The result Enter returns for each call kind; S_OK lets the call run.
    HRESULT failures_[kCallKinds] = {};
    bool faults_[kCallKinds] = {};
    int counts_[kCallKinds] = {};
    // The device mode SetOptions shows paper choices in when none is passed; not owned.
    DEVMODEW* bound_ = nullptr;
};

// Holds the IPrintCoreHelper methods common to both helper kinds; each subclass adds its own
// interface methods and its IID.
template <class Interface>
class HelperBase : public Interface {
public:
    explicit HelperBase(CoreState* state) : state_(state) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        // IUnknown, the base interface and the subclass's own IID all answer with the same
        // pointer.
        if (riid == IID_IUnknown || riid == IID_IPrintCoreHelper || riid == OwnIid()) {
            *out = static_cast<Interface*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The host owns the helper for the life of its plug-ins.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    // Reference counts are not tracked and Release never deletes; CoreHelperImpl's unique_ptr
    // decides the lifetime.
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // The device mode and its size are ignored; the answer comes from CoreState's current options.
    HRESULT STDMETHODCALLTYPE GetOption(const DEVMODEW*, DWORD, PCSTR feature, PCSTR* option) override {
        return state_->GetOption(feature, option);
    }
    HRESULT STDMETHODCALLTYPE SetOptions(DEVMODEW* devmode, DWORD, BOOL, const PRINT_FEATURE_OPTION* pairs,
                                         DWORD count, DWORD* written, DWORD* result) override {
        // The caller's device mode is passed on only so that paper choices show in its public
        // fields.
        return state_->SetOptions(pairs, count, written, result, devmode);
    }
    HRESULT STDMETHODCALLTYPE EnumConstrainedOptions(const DEVMODEW*, DWORD, PCSTR, PCSTR**, DWORD*) override {
        // Constraint queries are not supported.
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE WhyConstrained(const DEVMODEW*, DWORD, PCSTR, PCSTR, const PRINT_FEATURE_OPTION**,
                                             DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumFeatures(PCSTR** list, DWORD* count) override {
        return state_->EnumFeatures(list, count);
    }
    HRESULT STDMETHODCALLTYPE EnumOptions(PCSTR feature, PCSTR** list, DWORD* count) override {
        return state_->EnumOptions(feature, list, count);
    }
    HRESULT STDMETHODCALLTYPE GetFontSubstitution(PCWSTR face, PCWSTR* device) override {
        return state_->GetFontSubstitution(face, device);
    }
    HRESULT STDMETHODCALLTYPE SetFontSubstitution(PCWSTR face, PCWSTR device) override {
        return state_->SetFontSubstitution(face, device);
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceOfMSXMLObject(REFCLSID, IUnknown*, DWORD, REFIID, LPVOID* ppv) override {
        // Clears the output so callers do not read an old pointer.
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }

protected:
    virtual const IID& OwnIid() const = 0;
    CoreState* state_;
};

// Its GDL snapshot calls clear the stream output and answer E_NOTIMPL.
class RasterHelper final : public HelperBase<IPrintCoreHelperUni> {
public:
    using HelperBase::HelperBase;
    HRESULT STDMETHODCALLTYPE CreateGDLSnapshot(DEVMODEW*, DWORD, DWORD, IStream** stream) override {
        if (stream) *stream = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateDefaultGDLSnapshot(DWORD, IStream** stream) override {
        if (stream) *stream = nullptr;
        return E_NOTIMPL;
    }

protected:
    const IID& OwnIid() const override { return IID_IPrintCoreHelperUni; }
};

// Adds the attribute queries, which only the PostScript interface has.
class PostScriptHelper final : public HelperBase<IPrintCoreHelperPS> {
public:
    using HelperBase::HelperBase;
    HRESULT STDMETHODCALLTYPE GetGlobalAttribute(PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size) override {
        return state_->GetGlobalAttribute(attribute, type, value, size);
    }
    HRESULT STDMETHODCALLTYPE GetFeatureAttribute(PCSTR feature, PCSTR attribute, DWORD* type, PBYTE* value,
                                                  DWORD* size) override {
        return state_->GetFeatureAttribute(feature, attribute, type, value, size);
    }
    HRESULT STDMETHODCALLTYPE GetOptionAttribute(PCSTR feature, PCSTR option, PCSTR attribute, DWORD* type,
                                                 PBYTE* value, DWORD* size) override {
        return state_->GetOptionAttribute(feature, option, attribute, type, value, size);
    }

protected:
    const IID& OwnIid() const override { return IID_IPrintCoreHelperPS; }
};

class CoreHelperImpl final : public CoreHelper {
public:
    // Exactly one helper is made and the other pointer stays null, which is what IsPostScript, Uni
    // and PS report.
    CoreHelperImpl(CoreFile file, bool postScript) : state_(std::move(file)) {
        if (postScript)
            ps_ = std::make_unique<PostScriptHelper>(&state_);
        else
            uni_ = std::make_unique<RasterHelper>(&state_);
    }
    bool IsPostScript() const override { return ps_ != nullptr; }
    IPrintCoreHelper* Helper() override {
        // Both classes derive from IPrintCoreHelper, so either one can be returned through the
        // base pointer.
        return ps_ ? static_cast<IPrintCoreHelper*>(ps_.get()) : static_cast<IPrintCoreHelper*>(uni_.get());
    }
    IPrintCoreHelperUni* Uni() override { return uni_.get(); }
    IPrintCoreHelperPS* PS() override { return ps_.get(); }
    void FailCall(CoreCall call, HRESULT result) override { state_.FailCall(call, result); }
    void FaultCall(CoreCall call) override { state_.FaultCall(call); }
    void ClearFailures() override { state_.ClearFailures(); }
    int CallCount(CoreCall call) const override { return state_.CallCount(call); }
    const CoreFile& File() const override { return state_.File(); }
    std::string SavedOptions() const override { return state_.SavedOptions(); }
    void RestoreOptions(std::string_view lines) override { state_.RestoreOptions(lines); }
    void BindDevmode(DEVMODEW* devmode) override { state_.BindDevmode(devmode); }

private:
    // Declared before the helpers, so it is built before they receive its address and destroyed
    // after them.
    CoreState state_;
    std::unique_ptr<RasterHelper> uni_;
    std::unique_ptr<PostScriptHelper> ps_;
};

// Folds only ASCII A–Z in text and nothing in suffix, so the suffix must be given in lowercase.
// For example, "X.PPD" matches ".ppd".
bool EndsWithNoCase(const std::u16string& text, std::u16string_view suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char16_t a = text[text.size() - suffix.size() + i];
        if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
        if (a != suffix[i]) return false;
    }
    return true;
}

bool ReadWholeFile(const std::u16string& path, std::string* out, std::string* error) {
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot open the core file " + Narrow(path);
        return false;
    }
    LARGE_INTEGER size{};
    // A failed size query, a negative size or a size above kMaxCoreFileBytes all count as
    // unreadable.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
              static_cast<unsigned long long>(size.QuadPart) <= kMaxCoreFileBytes;
    if (ok) {
        out->assign(static_cast<size_t>(size.QuadPart), '\0');
        DWORD read = 0;
        // An empty file succeeds without a read; otherwise the whole size must arrive in one
        // ReadFile call.
        ok = out->empty() || (ReadFile(file, out->data(), static_cast<DWORD>(out->size()), &read, nullptr) &&
                              read == out->size());
    }
    // The handle is closed on both the success and the failure path.
    CloseHandle(file);
    if (!ok) *error = "cannot read the core file " + Narrow(path);
    return ok;
}

}  // namespace

std::unique_ptr<CoreHelper> CoreHelper::FromText(std::string_view text, bool postScript, std::string* error) {
    CoreFile file;
    std::string why;
    // The postScript flag chooses the parser; why holds the parser's reason on failure.
    bool ok = postScript ? ParsePpdText(text, &file, &why) : ParseGpdText(text, &file, &why);
    if (!ok) {
        // The error output may be null; the reason is then dropped.
        if (error) *error = "malformed core file: " + why;
        return nullptr;
    }
    // Added after parsing, so the synthesised features come after the file's own in every list.
    if (postScript) AddSynthesised(&file);
    return std::make_unique<CoreHelperImpl>(std::move(file), postScript);
}

std::unique_ptr<CoreHelper> CoreHelper::FromPrinter(HANDLE printer, std::string* error) {
    std::string ignored;
    // Points error at a local string so the steps below can always write to it.
    if (!error) error = &ignored;
    DWORD needed = 0;
    // A size query only; its result is ignored and needed alone decides whether there is a driver.
    GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
    if (needed < sizeof(DRIVER_INFO_2W)) {
        *error = "the printer has no driver";
        return nullptr;
    }
    std::vector<BYTE> buffer(needed);
    if (!GetPrinterDriverW(printer, nullptr, 2, buffer.data(), needed, &needed)) {
        *error = "the printer has no driver";
        return nullptr;
    }
    const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data());
    // The driver must name a data file, because that file is the core file.
    if (!info->pDataFile || !*info->pDataFile) {
        *error = "the driver names no core file";
        return nullptr;
    }
    std::u16string path(reinterpret_cast<const char16_t*>(info->pDataFile));
    std::string text;
    if (!ReadWholeFile(path, &text, error)) return nullptr;
    // The extension chooses the core: a .ppd file in any letter case makes the PostScript core.
    return FromText(text, EndsWithNoCase(path, u".ppd"), error);
}

}  // namespace prthost
