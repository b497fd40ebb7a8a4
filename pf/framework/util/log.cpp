/*
 * Writes debug text to one shared file, DEBUG_LOG.txt inside a DEBUG_LOG folder at the root of the
 * Windows drive, gated by a bit mask. The mask is read once from the Log key of the Log section in
 * the settings file given to InitLogFilePath. GetLogMask does this read on each CLog's
 * construction and opens the file for appending only when the mask is non-zero. CLog is an ostream
 * over CLogBuffer, which holds text until whole lines are present and writes them under a file
 * lock. ResetLog closes the file and clears every cached value, so the next CLog reads the
 * settings again.
 */
#include "util/log.h"

#include <iomanip>
#include <mutex>

#include "model/devicemodel.h"
#include "model/devicemodelmgr.h"
#include "util/kwfile.h"
#include "util/utilities.h"
#include "win/files.h"
#include "win/profile.h"
#include "win/sync.h"

namespace Kwpf {

namespace {

struct LogState {
    std::recursive_mutex lock;  // path, mask, cached strings, initialisation
    std::mutex fileLock;        // writes into the shared file
    std::u16string cfgPath;
    DWORD mask = 0;
    bool initialised = false;
    // INVALID_HANDLE_VALUE means output is off. GetLogMask sets it and ResetLog clears it, both
    // while holding fileLock.
    HANDLE file = INVALID_HANDLE_VALUE;
    std::u16string driveRoot;
    bool driveRootKnown = false;
    std::u16string folder;
};

LogState& State() {
    static LogState* state = new LogState;  // outlives every static CLog user
    return *state;
}

void WriteToFile(const char* text, size_t length) {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.fileLock);
    if (s.file == INVALID_HANDLE_VALUE) return;
    while (length > 0) {
        // Writes in chunks of at most 64 KiB and advances by the count WriteFile reports; a failed
        // or zero-byte write drops the rest of the text.
        DWORD chunk = length > 0x10000 ? 0x10000 : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(s.file, text, chunk, &written, nullptr) || written == 0) return;
        text += written;
        length -= written;
    }
}

// Stops at the first NUL or at capacity, because a full devmode name field carries no terminator.
std::string WideField(const WCHAR* field, size_t capacity) {
    size_t n = 0;
    while (n < capacity && field[n]) ++n;
    return WideToUtf8(std::u16string(field, n));
}

struct DmFieldName {
    DWORD bit;
    const char* name;
};

// Names as the log has always printed them.
constexpr DmFieldName kDmFieldNames[] = {
    {0x1, "dmOrientation"},       {0x2, "dmPaperSize"},         {0x4, "dmPaperLength"},
    {0x8, "dmPaperWidth"},        {0x10, "dmScale"},            {0x20, "dmPosition"},
    {0x40, "dmNup"},              {0x80, "dmDisplayOrientation"}, {0x100, "dmCopies"},
    {0x200, "dmDefaultSource"},   {0x400, "dmPrintQuality"},    {0x800, "dmColor"},
    {0x1000, "dmDuplex"},         {0x2000, "dmYResolution"},    {0x4000, "dmTTOption"},
    {0x8000, "dmCollate"},        {0x10000, "dmFormName"},      {0x20000, "dmLogPixels"},
    {0x40000, "dmBitsPerPel"},    {0x80000, "dmPelsWidth"},     {0x100000, "dmPelsheight"},
    {0x200000, "dmDisplayFlags"}, {0x400000, "dmDisplayFrequen"}, {0x800000, "dmICMMetHod"},
    {0x1000000, "dmICMintent"},   {0x2000000, "dmMediaType"},   {0x4000000, "dmDitherType"},
    {0x8000000, "dmPanningWidth"}, {0x10000000, "dmPanningHeight"}, {0x20000000, "dmDisplayFixedOutPut"},
};
// Keeps the table at one entry for each of the 30 dmFields bits from 0x1 to 0x20000000.
static_assert(sizeof(kDmFieldNames) / sizeof(kDmFieldNames[0]) == 30);

constexpr const char* kPrivateFeatures[] = {"OutputBin", "OutputMethod", "OutputColor", "BypassPaperType"};

}  // namespace

void InitLogFilePath(const std::u16string& path) {
    LogState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // Only the first non-empty path is kept; later calls change nothing until ResetLog empties it.
    if (s.cfgPath.empty()) s.cfgPath = path;
}

std::u16string GetWindowsDriveRoot() {
    LogState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!s.driveRootKnown) {
        WCHAR buffer[MAX_PATH + 1] = {};
        UINT n = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
        // A failed or too-long result leaves an empty root, so the log folder becomes the relative
        // path DEBUG_LOG. Example: C:\Windows gives C:\.
        std::u16string windows(buffer, n <= MAX_PATH ? n : 0);
        size_t slash = windows.find(u'\\');
        s.driveRoot = slash == std::u16string::npos ? windows : windows.substr(0, slash + 1);
        s.driveRootKnown = true;
    }
    return s.driveRoot;
}

std::u16string GetLogFolder() {
    LogState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!s.folder.empty()) return s.folder;
    std::u16string path = GetWindowsDriveRoot() + u"DEBUG_LOG";
    DWORD attributes = GetFileAttributesW(path.c_str());
    bool isFolder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    // If the folder neither exists nor can be created, nothing is cached and the next call tries
    // again.
    if (!isFolder && !CreateDirectoryW(path.c_str(), nullptr)) return path;
    s.folder = path + u"\\";
    return s.folder;
}

void GetLogMask() {
    LogState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.initialised) return;
    if (!s.cfgPath.empty()) {
        // The current mask, as decimal text, is the default, so a missing key leaves the mask
        // unchanged.
        std::u16string current = Utf8ToWide(std::to_string(s.mask));
        WCHAR buffer[260] = {};
        DWORD n = GetPrivateProfileStringW(u"Log", u"Log", current.c_str(), buffer, 260, s.cfgPath.c_str());
        if (n > 0) s.mask = static_cast<DWORD>(ParseNumberString(WideToUtf8(std::u16string(buffer, n))));
    }
    // With at least one bit set, the file is opened in append mode and shared for reading and
    // writing. A failed open leaves INVALID_HANDLE_VALUE, and WriteToFile then drops all text.
    if (s.mask != 0) {
        std::u16string file = GetLogFolder() + u"DEBUG_LOG.txt";
        HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        // fileLock is always taken after lock, the same order as in ResetLog, so the two cannot
        // deadlock each other.
        std::lock_guard<std::mutex> fileGuard(s.fileLock);
        s.file = h;
    }
    // This is set even without a settings path, so a later InitLogFilePath has no effect until
    // ResetLog runs.
    s.initialised = true;
}

void ResetLog() {
    LogState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // Holding fileLock also waits out any write in progress before the handle is closed.
    std::lock_guard<std::mutex> fileGuard(s.fileLock);
    if (s.file != INVALID_HANDLE_VALUE) CloseHandle(s.file);
    s.file = INVALID_HANDLE_VALUE;
    s.cfgPath.clear();
    s.mask = 0;
    s.initialised = false;
    s.driveRoot.clear();
    s.driveRootKnown = false;
    s.folder.clear();
}

// ---- line buffer --------------------------------------------------------------------------

CLogBuffer::~CLogBuffer() { FlushLines(true); }

CLogBuffer::int_type CLogBuffer::overflow(int_type ch) {
    // EOF is not stored; returning not_eof tells the stream the call succeeded.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    pending_.push_back(traits_type::to_char_type(ch));
    // Each newline flushes every complete line pending so far.
    if (ch == '\n') FlushLines(false);
    return ch;
}

std::streamsize CLogBuffer::xsputn(const char* text, std::streamsize count) {
    if (count <= 0) return 0;
    // Appends the whole block, then writes every complete line it holds at once.
    pending_.append(text, static_cast<size_t>(count));
    FlushLines(false);
    return count;
}

int CLogBuffer::sync() {
    FlushLines(true);
    return 0;
}

// With all false, it writes up to and including the last newline and keeps the unfinished line;
// with all true, it writes everything pending. Example: pending "a\nb" writes "a\n" and keeps "b".
void CLogBuffer::FlushLines(bool all) {
    size_t end = all ? pending_.size() : pending_.rfind('\n');
    if (end == std::string::npos || end == 0) return;
    if (!all) ++end;
    WriteToFile(pending_.data(), end);
    pending_.erase(0, end);
}

// ---- stream -------------------------------------------------------------------------------

CLog::CLog() : std::ostream(nullptr) {
    // The mask is loaded before the buffer is attached, so the settings are in place before any
    // output.
    GetLogMask();
    rdbuf(&buffer_);
    // Left alignment makes setw(25) pad names on the right into one column.
    setf(std::ios::left, std::ios::adjustfield);
}

CLog::~CLog() { buffer_.pubsync(); }

DWORD CLog::GetMask() {
    LogState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // Reports 0 until GetLogMask has finished once.
    return s.initialised ? s.mask : 0;
}

void CLog::DumpPublicDevmode(const DEVMODEW* dm) {
    if (!IsOn(kLogPublicDevmode)) return;
    if (!dm) {
        *this << "lpDevmode = NULL\n";
        return;
    }
    // Each row is the name padded to 25 columns, then "=  " and the value.
    auto row = [this](const char* name, const auto& value) { *this << std::setw(25) << name << "=  " << value << "\n"; };
    auto u16 = [](WORD v) { return static_cast<unsigned>(v); };
    auto s16 = [](SHORT v) { return static_cast<int>(v); };
    *this << "<PublicDevmode>\n";
    row("dmDeviceName", WideField(dm->dmDeviceName, CCHDEVICENAME));
    row("dmSpecVersion", u16(dm->dmSpecVersion));
    row("dmDriverVersion", u16(dm->dmDriverVersion));
    row("dmSize", u16(dm->dmSize));
    row("dmDriverExtra", u16(dm->dmDriverExtra));
    row("dmFields", dm->dmFields);
    row("dmOrientation", s16(dm->dmOrientation));
    row("dmPaperSize", s16(dm->dmPaperSize));
    row("dmPaperLength", s16(dm->dmPaperLength));
    row("dmPaperWidth", s16(dm->dmPaperWidth));
    row("dmScale", s16(dm->dmScale));
    row("dmCopies", s16(dm->dmCopies));
    row("dmDefaultSource", s16(dm->dmDefaultSource));
    row("dmPrintQuality", s16(dm->dmPrintQuality));
    row("dmColor", s16(dm->dmColor));
    row("dmDuplex", s16(dm->dmDuplex));
    row("dmYResolution", s16(dm->dmYResolution));
    row("dmTTOption", s16(dm->dmTTOption));
    row("dmCollate", s16(dm->dmCollate));
    row("dmFormName", WideField(dm->dmFormName, CCHFORMNAME));
    row("dmLogPixels", u16(dm->dmLogPixels));
    row("dmBitsPerPel", dm->dmBitsPerPel);
    row("dmPelsWidth", dm->dmPelsWidth);
    row("dmPelsHeight", dm->dmPelsHeight);
    row("dmDisplayFlags", dm->dmDisplayFlags);
    row("dmDisplayFrequency", dm->dmDisplayFrequency);
    row("dmICMMethod", dm->dmICMMethod);
    row("dmICMIntent", dm->dmICMIntent);
    row("dmMediaType", dm->dmMediaType);
    row("dmDitherType", dm->dmDitherType);
    row("dmReserved1", dm->dmReserved1);
    row("dmReserved2", dm->dmReserved2);
    row("dmPanningWidth", dm->dmPanningWidth);
    row("dmPanningHeight", dm->dmPanningHeight);
}

void CLog::DumpDmFields(const DEVMODEW* dm) {
    if (!IsOn(kLogDmFields)) return;
    if (!dm) {
        *this << "lpDevmode = NULL\n";
        return;
    }
    *this << "<dmFields>\n";
    for (const auto& f : kDmFieldNames)
        *this << std::setw(25) << f.name << "=  " << ((dm->dmFields & f.bit) ? "ON" : "OFF") << "\n";
}

void CLog::DumpPrivateValues(void* source, ValueReader read, bool postScript) {
    *this << "<PrivateDevmode>\n";
    for (const char* feature : kPrivateFeatures) {
        // PostScript models skip BypassPaperType. Every other feature prints its value, or a
        // failure line when the reader refuses it.
        if (postScript && std::string(feature) == "BypassPaperType") continue;
        std::string value;
        if (read(source, feature, &value))
            *this << std::setw(25) << feature << "=  " << value << "\n";
        else
            *this << "Failed to get the setting of " << feature << "\n";
    }
}

namespace {

bool IsPostScriptText(DWORD type, PBYTE value) {
    // True only for a type 5 value whose text is exactly "PS".
    return value && type == 5 && std::string(reinterpret_cast<const char*>(value)) == "PS";
}

bool ReadFromManager(void* source, const char* feature, std::string* value) {
    PCSTR text = nullptr;
    // A non-zero return or a null text counts as failure.
    if (static_cast<CDeviceModelMgr*>(source)->GetFeatureValuePtr(feature, &text) != 0 || !text) return false;
    value->assign(text);
    return true;
}

bool ReadFromModel(void* source, const char* feature, std::string* value) {
    PCSTR text = nullptr;
    if (static_cast<CDeviceModel*>(source)->GetOption(feature, &text) != 0 || !text) return false;
    value->assign(text);
    return true;
}

}  // namespace

void CLog::DumpPrivateDevmode(CDeviceModelMgr* manager) {
    if (!IsOn(kLogPrivateDevmode) || !manager) return;
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    bool postScript = manager->GetFeatureAttribute("PDLKind", "DefaultOption", &type, &value, &size) == 0 &&
                      IsPostScriptText(type, value);
    DumpPrivateValues(manager, &ReadFromManager, postScript);
}

void CLog::DumpPrivateDevmodeModel(CDeviceModel* model) {
    if (!IsOn(kLogPrivateDevmode) || !model) return;
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    bool postScript = model->GetFeatureAttribute("PDLKind", "DefaultOption", &type, &value, &size) == 0 &&
                      IsPostScriptText(type, value);
    DumpPrivateValues(model, &ReadFromModel, postScript);
}

void CLog::TraceDevmodes(DWORD bit, const char* line, const DEVMODEW* devmode, CDeviceModelMgr* manager) {
    if (!IsOn(bit)) return;
    // A separate CLog collects the trace, and its destructor flushes what remains. Each dump still
    // checks its own bit, so the bit passed here only decides whether anything runs.
    CLog log;
    log << (line ? line : "") << "\n";
    log.DumpPublicDevmode(devmode);
    log.DumpDmFields(devmode);
    if (manager) log.DumpPrivateDevmode(manager);
}

}  // namespace Kwpf
