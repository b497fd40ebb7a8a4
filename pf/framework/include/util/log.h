// The debug log: one text file per machine ("<Windows drive>\DEBUG_LOG\DEBUG_LOG.txt") that the
// entry points of both plug-ins append trace lines and device-mode dumps to. It stays off unless
// the key "Log" of section "Log" of the driver's ".cfg" file holds a non-zero bit mask (decimal,
// or hexadecimal after "0x"); every trace point writes only when its own bit is set.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "win/types.h"

namespace Kwpf {

class CDeviceModelMgr;
class CDeviceModel;

// Mask bits.
inline constexpr DWORD kLogPublicDevmode = 0x1;
inline constexpr DWORD kLogDmFields = 0x2;
inline constexpr DWORD kLogPrivateDevmode = 0x4;
inline constexpr DWORD kLogUniDevmode = 0x10000;
inline constexpr DWORD kLogUniDevmodeDetail = 0x20000;
inline constexpr DWORD kLogEnablePDEV = 0x40000;
inline constexpr DWORD kLogStartDoc = 0x100000;
inline constexpr DWORD kLogStartPage = 0x200000;
inline constexpr DWORD kLogUiDevmodeMerge = 0x1000000;
inline constexpr DWORD kLogUiDevmodeConvert = 0x2000000;
inline constexpr DWORD kLogDocumentPropertySheets = 0x4000000;

// Keeps the path of the customisation file unless one is kept already.
void InitLogFilePath(const std::u16string& path);
// The root of the drive holding the Windows folder ("C:\"), computed once.
std::u16string GetWindowsDriveRoot();
// The drive root followed by "DEBUG_LOG\", created when missing; kept once it exists.
std::u16string GetLogFolder();
// Reads the mask and opens the file on the first call; later calls do nothing.
void GetLogMask();
// Forgets the kept path, mask, folder and file (tests).
void ResetLog();

// Buffers one line at a time and appends each finished line to the shared file under its lock.
class CLogBuffer : public std::streambuf {
public:
    CLogBuffer() = default;
    ~CLogBuffer() override;

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    void FlushLines(bool all);
    std::string pending_;
};

class CLog : public std::ostream {
public:
    CLog();
    ~CLog() override;
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // The mask in force (0 while the log is off).
    static DWORD GetMask();
    static bool IsOn(DWORD bits) { return (GetMask() & bits) != 0; }

    void DumpPublicDevmode(const DEVMODEW* devmode);
    void DumpDmFields(const DEVMODEW* devmode);
    void DumpPrivateDevmode(CDeviceModelMgr* manager);
    void DumpPrivateDevmodeModel(CDeviceModel* model);

    // A trace point: when bit is set, the line followed by the public dumps and, with a
    // manager, the private dump.
    static void TraceDevmodes(DWORD bit, const char* line, const DEVMODEW* devmode, CDeviceModelMgr* manager);

private:
    // Reads one feature value; false when it cannot be read.
    using ValueReader = bool (*)(void* source, const char* feature, std::string* value);
    void DumpPrivateValues(void* source, ValueReader read, bool postScript);

    CLogBuffer buffer_;
};

}  // namespace Kwpf
