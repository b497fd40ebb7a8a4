// The local printers before the installation, and the one that is new after it.
#include <cstring>
#include <new>
#include <vector>

#include "coinstaller.h"
#include "win/text.h"

namespace prtsetup {
namespace {

// Level-2 information of the local printers into a buffer of the needed size: false when
// the spooler fails; no printers gives no buffer.
template <class Alloc>
bool EnumerateLocalPrinters(Alloc alloc, BYTE*& buffer, DWORD& count) {
    buffer = nullptr;
    count = 0;
    DWORD needed = 0, returned = 0;
    if (EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned)) return true;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    if (needed == 0) return true;  // nothing to hold: no printers
    BYTE* b = alloc(needed);
    if (!b) return false;
    std::memset(b, 0, needed);
    // The array must lie inside what was handed back.
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, b, needed, &needed, &returned) ||
        static_cast<uint64_t>(returned) * sizeof(PRINTER_INFO_2W) > needed)
        return false;
    buffer = b;
    count = returned;
    return true;
}

const PRINTER_INFO_2W* Printers(const BYTE* buffer) { return reinterpret_cast<const PRINTER_INFO_2W*>(buffer); }

}  // namespace

bool CPrinterSnapshot::Take(PrinterSnapshotRecord** out) {
    if (!out) return false;
    *out = nullptr;
    auto* record = new (std::nothrow) PrinterSnapshotRecord;
    if (!record) return false;
    BYTE* owned = nullptr;
    auto alloc = [&](DWORD n) { return owned = new (std::nothrow) BYTE[n]; };
    if (!EnumerateLocalPrinters(alloc, record->buffer, record->count)) {
        delete[] owned;
        delete record;
        return false;
    }
    *out = record;
    return true;
}

bool CPrinterSnapshot::FindNewPrinter(const PrinterSnapshotRecord& snapshot, std::u16string& name) {
    name.clear();
    std::vector<BYTE> storage;
    auto alloc = [&](DWORD n) {
        storage.resize(n);
        return storage.data();
    };
    BYTE* buffer = nullptr;
    DWORD count = 0;
    if (!EnumerateLocalPrinters(alloc, buffer, count) || count == 0) return false;
    const PRINTER_INFO_2W* now = Printers(buffer);
    const PRINTER_INFO_2W* before = Printers(snapshot.buffer);
    for (DWORD i = 0; i < count; ++i) {
        LPCWSTR candidate = now[i].pPrinterName;
        bool known = false;
        for (DWORD k = 0; k < snapshot.count && !known; ++k) {
            LPCWSTR old = before[k].pPrinterName;
            if (candidate && old && lstrcmpiW(candidate, old) == 0) known = true;
        }
        if (!known) {
            if (!candidate || !*candidate) return false;
            name = candidate;
            return true;
        }
    }
    return false;
}

void CPrinterSnapshot::Free(PrinterSnapshotRecord* snapshot) {
    if (!snapshot) return;
    delete[] snapshot->buffer;
    delete snapshot;
}

}  // namespace prtsetup
