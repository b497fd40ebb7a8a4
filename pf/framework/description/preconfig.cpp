/*
 * Reads a printer's preset settings from an INI-style .cfg file and turns them into description
 * text. LoadCfg takes the section named after the driver, or DEFAULT, and expands switch lines
 * into setting lines. ApplyLines then maps each "Setting.kind=value" line through the alias and
 * setting tables into three feature maps: enforced options, default options and display states.
 * Those maps answer the lookup methods and feed BuildGeneratedText, whose result
 * WriteGeneratedText stores in a new temporary file. Entries are added with emplace, so the first
 * line for a feature and kind wins.
 */
#include "description/preconfig.h"

#include <cstring>
#include <memory>

#include "model/datamgr.h"
#include "util/kwfile.h"
#include "util/printerdata.h"
#include "win/files.h"
#include "win/profile.h"

namespace Kwpf {

namespace {

struct Alias {
    const char* word;
    const char* number;
};
// Value words are replaced by their number, case-insensitively, before options are looked up; the
// first word matching in table order is used.
constexpr Alias kAliases[] = {
    {"on", "1"}, {"off", "0"}, {"true", "1"}, {"false", "0"}, {"auto_color", "0"}, {"gray", "1"}, {"color", "2"},
    {"hide", "0"}, {"dimout", "1"}, {"show", "2"}, {"normal_print", "0"}, {"secure_print", "1"},
    {"sample_print", "2"}, {"box_print", "3"}, {"delay_print", "4"}, {"duzu_print", "5"}, {"use_setting", "0"},
    {"start_page", "1"}, {"none", "2"}, {"none_duplex", "0"}, {"duplex_long", "1"}, {"duplex_short", "2"},
    {"ab13in_series", "0"}, {"ab_series", "1"}, {"ab8k16k_series", "2"}, {"ab13in14in_series", "3"},
    {"inch_series", "4"}, {"trad", "0"}, {"simp", "1"}, {"LightFinisher", "1"}, {"FinisherA", "10"},
    {"FinisherB", "2"}, {"FinisherC", "3"}, {"FinisherD", "4"}, {"FinisherC_Booklet", "5"},
    {"FinisherD_CZFold", "6"}, {"FinisherSB", "7"}, {"option0", "0"}, {"option1", "1"}, {"option2", "2"},
    {"option3", "3"}, {"option4", "4"}, {"option5", "5"}, {"option6", "6"}, {"option7", "7"}, {"option8", "8"},
    {"option9", "9"}, {"hole_none", "0"}, {"hole2", "1"}, {"hole2or4", "2"}, {"hole3", "3"}, {"hole2or3", "4"},
    {"tray1", "0"}, {"tray2", "1"}, {"tray3", "2"}, {"tray4", "3"}, {"tray4hc", "4"}, {"hcf_none", "0"},
    {"hcf1", "1"}, {"hcf2", "2"}, {"hcf1a3", "3"}, {"hcf2a3", "4"},
};

// Maps a cfg setting name to a description feature and, through its options table, a value number
// to an option name.
struct Setting {
    const char* name;
    const char* feature;
    // "number=option" pairs separated by '|'; null: the value followed by "MB".
    const char* options;
};
constexpr const char* kFalseTrue = "0=False|1=True";
constexpr const char* kOffOn = "0=Off|1=On";
// "ColorMode.enforced=gray" becomes number 1 through the aliases, then option Gray of feature
// OutputColor.
constexpr Setting kSettings[] = {
    {"JobType", "JobType", "0=NormalPrint|1=SecurePrint|2=SamplePrint|3=SaveToMailBox|4=DelayedPrint|5=Fax"},
    {"Option_HardDisk", "HardDisk", kFalseTrue},
    {"BannerSheet", "BannerSheet", "0=Printer|1=StartPage|2=None"},
    {"ColorMode", "OutputColor", "0=Auto|1=Gray|2=Color"},
    {"Option_Duplex", "DuplexOption", kFalseTrue},
    {"Duplex", "Duplex", "0=None|1=DuplexLongEdge|2=DuplexShortEdge"},
    {"Banner", "CoverType", "0=Off|1=PrintedCovers|2=BlankCovers"},
    {"Fonttype", "UseTrueTypeFontReplaceBitmapFont", kOffOn},
    {"Font_subst", "TrueTypeFont", "0=UseTrueTypeFontReplacePrinterFont|1=UseTrueTypeFont|2=UsePrinterFont"},
    {"AccountMode", "AccountMode", "0=Administrator|1=User"},
    {"Popup_admin", "AccountPopup_Admin", kOffOn},
    {"Popup_user", "AccountPopup_User", kOffOn},
    {"Option_HiCapacityTray", "HCFTray", "0=None|1=HCF1|2=HCF2|3=HCF1A3|4=HCF2A3"},
    {"Option_SideTray", "SideOutputTray", kFalseTrue},
    {"Option_FoldedPaperTray", "TriFoldOutputTray", kFalseTrue},
    {"Option_BookletTray", "BookletTray", kFalseTrue},
    {"Option_Interposer", "SeparatorsCoversTray", kFalseTrue},
    {"Punch_Hole", "HolePunchingSettings", "0=None|1=2_Holes|2=2_4_Holes|3=3_Holes|4=2_3_Holes"},
    {"Option_OCT", "OffsetCatchTray", kFalseTrue},
    {"Option_MemorySelect", "InstalledMemory", nullptr},
    {"Option_MailBox", "MailboxTray", kFalseTrue},
    {"Option_FaxKit", "FaxKit2", kFalseTrue},
    {"Paper_Setting", "RegionalPaperSetting", "0=Legal13|1=Mm|2=Kai|3=Legal|4=Inch"},
    {"Paper_Switch_8K16K", "SwitchPaperSize", "0=Taiwan|1=GCO"},
    {"Option_Glossy", "SpeedModeSetting", kFalseTrue},
    {"Option_Exit2", "InnerOutputTray", kFalseTrue},
    {"Option_PBExp", "PhonebookExpansion", kFalseTrue},
    {"Option_Intray", "TrayComposition", "0=1Tray|1=2Tray|2=3Tray|3=4Tray|4=4TrayHC"},
    {"Option_Finisher", "Finisher",
     "0=None|1=Light|10=AFinisher|2=BFinisher|3=CFinisher|4=DFinisher|5=CFinisherBooklet|6=DFinisherFold|7=SBFinisher"},
    {"Option_HCS", "Stacker", kFalseTrue},
    {"Option_GBCPuncher", "CoilPunch", kFalseTrue},
    {"Option_TrimmerSquareFold", "TrimmerSquareFold", kFalseTrue},
    {"Option_EnvelopeTray", "EnvelopeTraySetting", kFalseTrue},
    {"IndependentScaling", "IndependentScaling", kOffOn},
    {"ImageableAreaSetting", "ImageableAreaSetting", kOffOn},
};

// Indexed by a display value from 0 to 2.
constexpr const char* kDisplayWords[] = {"HIDE", "DIMOUT", "SHOW"};

struct Switch {
    const char* name;
    const char* lines[4];
};
// A switch set to on or 1 stands for up to four setting lines; unused slots are null.
constexpr Switch kSwitches[] = {
    {"SECURE_PRINT",
     {"JobType.display=dimout", "JobType.enforced=secure_print", "Option_HardDisk.display=dimout",
      "Option_HardDisk.enforced=on"}},
    {"MONOCOLOR_PRINT", {"ColorMode.display=dimout", "ColorMode.enforced=gray", nullptr, nullptr}},
    {"BANNER_PRINT", {"BannerSheet.display=dimout", "BannerSheet.enforced=1", nullptr, nullptr}},
    {"DUPLEX_PRINT_LONG",
     {"Duplex.display=dimout", "Duplex.enforced=1", "Option_Duplex.display=dimout", "Option_Duplex.enforced=on"}},
    {"DUPLEX_PRINT_SHORT",
     {"Duplex.display=dimout", "Duplex.enforced=2", "Option_Duplex.display=dimout", "Option_Duplex.enforced=on"}},
};

// Only ASCII letters are folded; other bytes must match exactly.
bool EqualsNoCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Walks the '|'-separated pairs and matches the text before '=' exactly: "0=Off|1=On" with number
// "1" gives "On", while "01" finds nothing.
bool LookUpOption(const char* table, const std::string& number, std::string* option) {
    std::string t = table;
    size_t at = 0;
    while (at < t.size()) {
        size_t bar = t.find('|', at);
        std::string pair = t.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        size_t eq = pair.find('=');
        if (pair.compare(0, eq, number) == 0 && eq == number.size()) {
            *option = pair.substr(eq + 1);
            return true;
        }
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    return false;
}

// A text that stays one value when written into description text.
bool IsPlainValue(const std::string& v) {
    // Quotes, braces, line breaks and the two comment openers would change how the generated line
    // is split.
    if (v.find_first_of("\"{}\r\n") != std::string::npos) return false;
    return v.find("*%") == std::string::npos && v.find("//") == std::string::npos;
}

}  // namespace

// A null cfgPath falls back to the printer's dependent file ending in .cfg; an empty result loads
// nothing.
CPreConfigInfo::CPreConfigInfo(HANDLE printer, const WCHAR* cfgPath) : printer_(printer) {
    LoadCfg(cfgPath ? std::u16string(cfgPath) : FindDependentFile(printer, u".cfg"));
}

// "Model 1/2-X" becomes section "Model_1_2_X".
std::string CPreConfigInfo::SectionName(const std::u16string& driverName) {
    std::string name = WideToUtf8(driverName);
    for (char& c : name)
        if (c == ' ' || c == '/' || c == '-') c = '_';
    return name;
}

void CPreConfigInfo::LoadCfg(const std::u16string& path) {
    if (path.empty()) return;
    DWORD fileSize = GetFileSizeByName(path);
    // An absent, empty or unreadable file leaves every map empty.
    if (fileSize == 0 || fileSize == INVALID_FILE_SIZE) return;
    std::vector<WCHAR> buffer(static_cast<size_t>(fileSize) + 2, 0);
    auto readSection = [&](const std::u16string& section) -> std::vector<std::string> {
        std::fill(buffer.begin(), buffer.end(), 0);
        DWORD got = GetPrivateProfileSectionW(section.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                              path.c_str());
        std::vector<std::string> lines;
        if (got == 0) return lines;
        // The section comes back as zero-terminated lines ended by an empty one; lines are copied
        // until that or the returned length is reached.
        for (size_t at = 0; at < got && at < buffer.size() && buffer[at];) {
            std::u16string line(buffer.data() + at);
            at += line.size() + 1;
            lines.push_back(WideToUtf8(line));
        }
        return lines;
    };
    std::vector<std::string> lines = readSection(Utf8ToWide(SectionName(GetDriverName(printer_))));
    // DEFAULT is used only when the driver's own section has no lines.
    if (lines.empty()) lines = readSection(u"DEFAULT");
    if (lines.empty()) return;

    std::vector<std::string> expanded;
    std::vector<std::string> explicitLines;
    for (const auto& line : lines) {
        size_t eq = line.find('=');
        std::string name = line.substr(0, eq);
        const Switch* sw = nullptr;
        for (const auto& s : kSwitches)
            if (EqualsNoCase(name, s.name)) sw = &s;
        if (!sw) {
            explicitLines.push_back(line);
            continue;
        }
        std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        // Only on, in any case, or 1 switches on; any other value drops the switch line entirely.
        if (EqualsNoCase(value, "on") || value == "1")
            for (const char* l : sw->lines)
                if (l) expanded.push_back(l);
    }
    // Switch lines go first, so with first-wins maps a switch overrides an explicit line for the
    // same feature and kind.
    expanded.insert(expanded.end(), explicitLines.begin(), explicitLines.end());
    ApplyLines(expanded);
}

void CPreConfigInfo::ApplyLines(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        size_t dot = line.find('.');
        size_t eq = line.find('=');
        // Needs a dot before the first '='; "ColorMode.enforced=gray" splits into setting
        // ColorMode, kind enforced and value gray.
        if (dot == std::string::npos || eq == std::string::npos || eq < dot) continue;
        std::string setting = line.substr(0, dot);
        std::string kind = line.substr(dot + 1, eq - dot - 1);
        std::string value = line.substr(eq + 1);
        for (const auto& a : kAliases)
            if (EqualsNoCase(value, a.word)) {
                value = a.number;
                break;
            }
        const Setting* s = nullptr;
        for (const auto& candidate : kSettings)
            if (EqualsNoCase(setting, candidate.name)) s = &candidate;
        if (!s) continue;
        std::string option;
        if (EqualsNoCase(kind, "enforced") || EqualsNoCase(kind, "default")) {
            if (s->options) {
                if (!LookUpOption(s->options, value, &option)) continue;
            } else {
                // Written unquoted into the generated text: only a plain value may go there.
                if (!IsPlainValue(value)) continue;
                // "Option_MemorySelect.default=512" stores 512MB as the default of
                // InstalledMemory.
                option = value + "MB";
            }
            auto& map = EqualsNoCase(kind, "enforced") ? enforced_ : defaults_;
            map.emplace(s->feature, option);
        } else if (EqualsNoCase(kind, "display")) {
            // After the aliases, hide, dimout and show are 0, 1 and 2; any other value is skipped.
            if (value.size() != 1 || value[0] < '0' || value[0] > '2') continue;
            display_.emplace(s->feature, kDisplayWords[value[0] - '0']);
        }
    }
}

bool CPreConfigInfo::GetEnforcedValue(const std::string& feature, std::string* option) const {
    auto it = enforced_.find(feature);
    if (it == enforced_.end()) return false;
    // option may be null to test presence only.
    if (option) *option = it->second;
    return true;
}

bool CPreConfigInfo::GetDefaultValue(const std::string& feature, std::string* option) const {
    auto it = defaults_.find(feature);
    if (it == defaults_.end()) return false;
    if (option) *option = it->second;
    return true;
}

bool CPreConfigInfo::MatchesDefault(const std::string& feature, const std::string& value, CDataMgr* data) const {
    std::string current, preset;
    // A nonzero result from GetValue counts as no current value, and so as no match.
    if (!data || data->GetValue(feature, &current) != 0) return false;
    // True only when value equals both the preset and the feature's current value.
    return GetDefaultValue(feature, &preset) && value == preset && value == current;
}

bool CPreConfigInfo::MatchesEnforced(const std::string& feature, const std::string& value, CDataMgr* data) const {
    std::string current, preset;
    if (!data || data->GetValue(feature, &current) != 0) return false;
    return GetEnforcedValue(feature, &preset) && value == preset && value == current;
}

bool CPreConfigInfo::IsDisplayShow(const std::string& feature) const {
    auto it = display_.find(feature);
    return it != display_.end() && it->second == "SHOW";
}

// Each display entry becomes a forced constraints array holding LIST(feature, word, NONE), and
// each default becomes a feature block with that DefaultOption. Each enforced option also sets
// DefaultOption, then adds SILENTCHANGE constraints to it for any other option, for AllProp:OPEN
// and for Printing:START, plus a DIMOUT constraint on the other options.
std::string CPreConfigInfo::BuildGeneratedText() const {
    std::string t;
    for (const auto& [f, a] : display_) {
        t += "*ForcedConstraintsArray: PreConfig_" + f + "_display_" + a + "\n{\n";
        t += "*Constraint: LIST(" + f + ", " + a + ", NONE)\n}\n";
    }
    for (const auto& [f, o] : defaults_) t += "*Feature: " + f + "\n{\n*DefaultOption: " + o + "\n}\n";
    // JobType enforced as SecurePrint gives "*Constraint: LIST(JobType.!SecurePrint, SILENTCHANGE,
    // JobType.SecurePrint)". Under CDxdTree's merge rules, a feature found in both maps ends with
    // the enforced option, because this block comes after the defaults.
    for (const auto& [f, o] : enforced_) {
        t += "*Feature: " + f + "\n{\n*DefaultOption: " + o + "\n}\n";
        t += "*ForcedConstraintsArray: PreConfig_" + f + "_enforced_" + o + "\n{\n";
        t += "*Constraint: LIST(" + f + ".!" + o + ", SILENTCHANGE, " + f + "." + o + ")\n";
        t += "*Constraint: LIST(AllProp:OPEN, SILENTCHANGE, " + f + "." + o + ")\n";
        t += "*Constraint: LIST(Printing:START, SILENTCHANGE, " + f + "." + o + ")\n}\n";
        t += "*ConstraintsArray: PreConfig_" + f + "_dimout_" + o + "\n{\n";
        t += "*Constraint: LIST(" + f + ".!" + o + ", DIMOUT, NONE)\n}\n";
    }
    return t;
}

// Nothing is written when no preset produced text. GetTempFileNameW creates a uniquely named empty
// file in the temp folder, which is deleted again if opening or writing fails; on success the
// caller gets its path.
bool CPreConfigInfo::WriteGeneratedText(std::u16string* path) {
    std::string text = BuildGeneratedText();
    if (text.empty() || !path) return false;
    WCHAR folder[260] = {};
    DWORD n = GetTempPathW(260, folder);
    // A zero result means failure, and one of 260 or more means the path does not fit the buffer.
    if (n == 0 || n >= 260) return false;
    WCHAR name[260] = {};
    if (GetTempFileNameW(folder, u"DXD", 0, name) == 0) return false;
    CKwFile file;
    if (!file.Open(name, CKwFile::kModeWrite)) {
        DeleteFileByName(name);
        return false;
    }
    DWORD written = file.Write(text.data(), static_cast<DWORD>(text.size()));
    file.Close();
    if (written != text.size()) {
        DeleteFileByName(name);
        return false;
    }
    *path = name;
    return true;
}

}  // namespace Kwpf
