// Shared parts of the spooler: printer handles, the tables and the output-buffer packer.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/handles.h"
#include "registry/regdb.h"
#include "win/spooler.h"

namespace prt::spooler {

// Behind each printer HANDLE.
struct PrinterObj : HandleObject {
    ~PrinterObj() override;
    int64_t printer = 0;  // 0: the local server
    DWORD access = 0;
    uint64_t gen = 0;
    std::vector<BYTE> devmode;  // from PRINTER_DEFAULTS, for the jobs of this handle
    std::u16string datatype;
    // The document being spooled through this handle.
    DWORD job = 0;
    int fd = -1;
    bool in_page = false;
};

// The open printer behind h, or null with ERROR_INVALID_HANDLE set.
std::shared_ptr<PrinterObj> printer_of(HANDLE h);

struct PrinterRow {
    int64_t id = 0;
    std::u16string name, driver, port, share, comment, location, datatype;
    DWORD attributes = 0, priority = 1;
    std::vector<BYTE> devmode;
    int64_t data_key = 0;
};

struct DriverRow {
    int64_t id = 0;
    std::u16string name;
    DWORD version = 3;
    std::u16string driver_file, config_file, data_file, help_file, monitor, datatype;
    std::vector<std::u16string> dependent;
};

std::optional<PrinterRow> printer_by_id(regdb::Session& s, int64_t id);
std::optional<PrinterRow> printer_by_name(regdb::Session& s, std::u16string_view name);
std::vector<PrinterRow> all_printers(regdb::Session& s);
std::optional<DriverRow> driver_by_name(regdb::Session& s, std::u16string_view name);
std::vector<DriverRow> all_drivers(regdb::Session& s);
// The root key of the printer data of a printer, or of the server for id 0.
int64_t data_root(regdb::Session& s, int64_t printer);

// Where installed drivers live, as the driver sees it, with a trailing backslash.
std::u16string driver_dir();
std::u16string environment();  // "Windows x64"
std::u16string user_name();
std::u16string computer_name();

// A device mode is dmSize + dmDriverExtra bytes; false when the header does not hold up.
bool devmode_bytes(const DEVMODEW* dm, std::vector<BYTE>& out);
bool devmode_ok(const std::vector<BYTE>& dm);

// Lays out a record (or an array of them) followed by its strings and blobs. Run once dry to
// measure, then for real into the caller's buffer.
class Pack {
public:
    Pack(BYTE* buf, size_t fixed) : buf_(buf), tail_(fixed) {}
    bool dry() const { return buf_ == nullptr; }
    size_t size() const { return tail_; }
    LPWSTR str(std::u16string_view s) {
        align(2);
        size_t off = tail_;
        tail_ += (s.size() + 1) * sizeof(WCHAR);
        if (dry()) return nullptr;
        LPWSTR p = reinterpret_cast<LPWSTR>(buf_ + off);
        if (!s.empty()) std::memcpy(p, s.data(), s.size() * sizeof(WCHAR));
        p[s.size()] = 0;
        return p;
    }
    // A multi-string: each entry terminated, then one more terminator.
    LPWSTR multi(const std::vector<std::u16string>& list) {
        std::u16string joined;
        for (auto& e : list) {
            joined += e;
            joined += u'\0';
        }
        if (list.empty()) joined += u'\0';
        return str(joined);
    }
    BYTE* bytes(const void* data, size_t n, size_t alignment) {
        align(alignment);
        size_t off = tail_;
        tail_ += n;
        if (dry()) return nullptr;
        if (n) std::memcpy(buf_ + off, data, n);
        return buf_ + off;
    }

private:
    void align(size_t a) { tail_ = (tail_ + a - 1) / a * a; }
    BYTE* buf_;
    size_t tail_;
};

// Runs fill(pack, record_area) to measure and then to write; false (with *needed set) when
// cbBuf is too small.
template <class Fill>
bool pack_into(size_t fixed, LPBYTE buf, DWORD cbBuf, LPDWORD needed, Fill fill) {
    std::vector<BYTE> scratch(fixed ? fixed : 1);
    Pack dry(nullptr, fixed);
    fill(dry, scratch.data());
    size_t need = dry.size();
    if (needed) *needed = static_cast<DWORD>(need);
    if (cbBuf < need || (!buf && need)) return false;
    if (!need) return true;
    std::memset(buf, 0, fixed);
    Pack real(buf, fixed);
    fill(real, buf);
    return true;
}

// As pack_into, failing with ERROR_INSUFFICIENT_BUFFER.
template <class Fill>
BOOL pack_out(size_t fixed, LPBYTE buf, DWORD cbBuf, LPDWORD needed, Fill fill) {
    if (pack_into(fixed, buf, cbBuf, needed, fill)) return TRUE;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
}

// Whether the handle may change the printer (or the server).
inline bool can_admin(const PrinterObj& p) {
    return (p.access & (p.printer ? PRINTER_ACCESS_ADMINISTER : SERVER_ACCESS_ADMINISTER)) != 0;
}

}  // namespace prt::spooler
