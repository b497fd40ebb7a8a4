// Printers and drivers: OpenPrinterW, GetPrinterW/SetPrinterW, EnumPrintersW and the driver queries.
#include <unistd.h>

#include "common/internal.h"
#include "sandbox.h"
#include "spooler/spooler_internal.h"

namespace prt::spooler {
namespace {

using regdb::Session;
using regdb::Stmt;

// Registers the tables for drivers, printers, per-user device modes, forms and jobs. Every printer
// and driver has a `folded` column declared UNIQUE, and lookups by name in this file bind the
// folded form of the name, so two names that fold alike cannot both be stored. Running this from a
// namespace-scope initializer queues the schema before any query here.
const bool g_schema = [] {
    regdb::add_schema(
        "CREATE TABLE IF NOT EXISTS sp_drivers("
        " id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, folded TEXT NOT NULL UNIQUE,"
        " version INTEGER NOT NULL, driver_file TEXT NOT NULL, config_file TEXT NOT NULL,"
        " data_file TEXT NOT NULL, help_file TEXT NOT NULL, dependent TEXT NOT NULL,"
        " monitor TEXT NOT NULL, datatype TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS sp_printers("
        " id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, folded TEXT NOT NULL UNIQUE,"
        " driver TEXT NOT NULL, port TEXT NOT NULL, share TEXT NOT NULL DEFAULT '',"
        " comment TEXT NOT NULL DEFAULT '', location TEXT NOT NULL DEFAULT '',"
        " datatype TEXT NOT NULL DEFAULT 'RAW', attributes INTEGER NOT NULL DEFAULT 0,"
        " priority INTEGER NOT NULL DEFAULT 1, devmode BLOB, data_key INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS sp_user_devmodes("
        " printer INTEGER NOT NULL, user TEXT NOT NULL, devmode BLOB NOT NULL, PRIMARY KEY(printer, user));"
        "CREATE TABLE IF NOT EXISTS sp_forms("
        " id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, folded TEXT NOT NULL UNIQUE,"
        " flags INTEGER NOT NULL, cx INTEGER NOT NULL, cy INTEGER NOT NULL, l INTEGER NOT NULL,"
        " t INTEGER NOT NULL, r INTEGER NOT NULL, b INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS sp_jobs("
        " id INTEGER PRIMARY KEY AUTOINCREMENT, printer INTEGER NOT NULL, document TEXT NOT NULL,"
        " user TEXT NOT NULL, machine TEXT NOT NULL, datatype TEXT NOT NULL, output TEXT NOT NULL,"
        " status INTEGER NOT NULL, pages INTEGER NOT NULL DEFAULT 0, size INTEGER NOT NULL DEFAULT 0,"
        " submitted INTEGER NOT NULL, devmode BLOB);");
    return true;
}();

// Reads the columns by position, so the order must match PRINTER_COLUMNS exactly. Adding a column
// means changing both, or every later field shifts by one.
PrinterRow read_printer(Stmt& q) {
    PrinterRow r;
    r.id = q.int64(0);
    r.name = q.wtext(1);
    r.driver = q.wtext(2);
    r.port = q.wtext(3);
    r.share = q.wtext(4);
    r.comment = q.wtext(5);
    r.location = q.wtext(6);
    r.datatype = q.wtext(7);
    r.attributes = static_cast<DWORD>(q.int64(8));
    r.priority = static_cast<DWORD>(q.int64(9));
    r.devmode = q.blob(10);
    r.data_key = q.int64(11);
    return r;
}

#define PRINTER_COLUMNS \
    "id, name, driver, port, share, comment, location, datatype, attributes, priority, devmode, data_key"

// Splits a newline-separated list and drops empty entries. For example "a.dll\n\nb.dll\n" gives
// {"a.dll", "b.dll"}, and an empty string gives no entries.
std::vector<std::u16string> split_lines(const std::u16string& s) {
    std::vector<std::u16string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find(u'\n', i);
        if (j == std::u16string::npos) j = s.size();
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Reads by position in DRIVER_COLUMNS order. The dependent-files column holds one file per line
// and becomes a vector here.
DriverRow read_driver(Stmt& q) {
    DriverRow d;
    d.id = q.int64(0);
    d.name = q.wtext(1);
    d.version = static_cast<DWORD>(q.int64(2));
    d.driver_file = q.wtext(3);
    d.config_file = q.wtext(4);
    d.data_file = q.wtext(5);
    d.help_file = q.wtext(6);
    d.dependent = split_lines(q.wtext(7));
    d.monitor = q.wtext(8);
    d.datatype = q.wtext(9);
    return d;
}

#define DRIVER_COLUMNS \
    "id, name, version, driver_file, config_file, data_file, help_file, dependent, monitor, datatype"

// Reads the sandbox profile setting spooler/Access, which defaults to "all". Only a value that
// folds to "USE" withholds administer, delete and write-owner/DAC rights; any other value allows
// them.
bool admin_allowed() {
    std::string a = fold_ascii(sandbox::profile_get("spooler", "Access", "all"));
    return a != "USE";
}

// The printer a name names: a plain name, or \\<this machine>\name.
std::u16string local_name(std::u16string_view name) {
    // With a leading double backslash, the text between it and the next backslash must match
    // computer_name() case-insensitively. "\\PRTHOST\Laser" yields "Laser". A different host, or
    // no backslash after the host, yields an empty name.
    if (name.size() > 2 && name[0] == u'\\' && name[1] == u'\\') {
        size_t sep = name.find(u'\\', 2);
        if (sep == std::u16string_view::npos) return {};
        if (!iequals(name.substr(2, sep - 2), computer_name())) return {};
        return std::u16string(name.substr(sep + 1));
    }
    return std::u16string(name);
}

// An empty name, or exactly "\\" plus the computer name, means the server itself. "\\PRTHOST\" is
// not a server name, because the trailing backslash stays in the compared text.
bool is_server_name(std::u16string_view name) {
    if (name.empty()) return true;
    return name.size() > 2 && name[0] == u'\\' && name[1] == u'\\' && iequals(name.substr(2), computer_name());
}

// The per-user device mode is keyed by printer id and the folded user name from the profile. With
// no stored row the result is empty, which put_devmode turns into a null pointer.
std::vector<BYTE> per_user_devmode(Session& s, int64_t printer) {
    Stmt q(s, "SELECT devmode FROM sp_user_devmodes WHERE printer=?1 AND user=?2");
    if (q.bind(1, printer).bind(2, to_utf8(fold(user_name()))).step() != SQLITE_ROW) return {};
    return q.blob(0);
}

// Copies the blob into the string area at 8-byte alignment. It returns null for an empty blob or
// for one whose header lengths disagree with its size, so a damaged row gives a null pDevMode and
// the call still succeeds.
DEVMODEW* put_devmode(Pack& p, const std::vector<BYTE>& dm) {
    if (dm.empty() || !devmode_ok(dm)) return nullptr;
    return reinterpret_cast<DEVMODEW*>(p.bytes(dm.data(), dm.size(), 8));
}


// Counts every job row for the printer, whatever its status.
DWORD job_count(Session& s, int64_t printer) {
    Stmt q(s, "SELECT count(*) FROM sp_jobs WHERE printer=?1");
    return q.bind(1, printer).step() == SQLITE_ROW ? static_cast<DWORD>(q.int64(0)) : 0;
}

// A return of 0 marks an unsupported level, and callers report ERROR_INVALID_LEVEL for it. Levels
// 3, 6 and 7 are not served.
size_t printer_record_size(DWORD level) {
    switch (level) {
        case 1: return sizeof(PRINTER_INFO_1W);
        case 2: return sizeof(PRINTER_INFO_2W);
        case 4: return sizeof(PRINTER_INFO_4W);
        case 5: return sizeof(PRINTER_INFO_5W);
        case 8: return sizeof(PRINTER_INFO_8W);
        case 9: return sizeof(PRINTER_INFO_9W);
        default: return 0;
    }
}

// Writes one PRINTER_INFO_<level> record at rec.
void fill_printer(Session& s, Pack& p, BYTE* rec, DWORD level, const PrinterRow& r) {
    // Runs twice per call through pack_out: once to measure into scratch memory and once to write.
    // Both runs must emit the same strings in the same order, or the measured size will not match
    // what is written.
    switch (level) {
        case 1: {
            auto* i = reinterpret_cast<PRINTER_INFO_1W*>(rec);
            i->Flags = PRINTER_ENUM_ICON8;
            // Level 1 describes the printer as "name,driver,location", for example "Laser,PS
            // Driver,Hall".
            i->pDescription = p.str(r.name + u"," + r.driver + u"," + r.location);
            i->pName = p.str(r.name);
            i->pComment = p.str(r.comment);
            break;
        }
        case 2: {
            auto* i = reinterpret_cast<PRINTER_INFO_2W*>(rec);
            i->pServerName = nullptr;
            i->pPrinterName = p.str(r.name);
            i->pShareName = p.str(r.share);
            i->pPortName = p.str(r.port);
            i->pDriverName = p.str(r.driver);
            i->pComment = p.str(r.comment);
            i->pLocation = p.str(r.location);
            i->pDevMode = put_devmode(p, r.devmode);
            i->pSepFile = p.str(u"");
            i->pPrintProcessor = p.str(u"winprint");
            i->pDatatype = p.str(r.datatype);
            i->pParameters = p.str(u"");
            i->pSecurityDescriptor = nullptr;
            i->Attributes = r.attributes;
            i->Priority = r.priority;
            i->DefaultPriority = 0;
            i->StartTime = 0;
            i->UntilTime = 0;
            i->Status = 0;
            // Queried on both packing passes.
            i->cJobs = job_count(s, r.id);
            i->AveragePPM = 0;
            break;
        }
        case 4: {
            auto* i = reinterpret_cast<PRINTER_INFO_4W*>(rec);
            i->pPrinterName = p.str(r.name);
            i->pServerName = nullptr;
            i->Attributes = r.attributes;
            break;
        }
        case 5: {
            auto* i = reinterpret_cast<PRINTER_INFO_5W*>(rec);
            i->pPrinterName = p.str(r.name);
            i->pPortName = p.str(r.port);
            i->Attributes = r.attributes;
            // Fixed timeouts; the table has no columns for them.
            i->DeviceNotSelectedTimeout = 15000;
            i->TransmissionRetryTimeout = 45000;
            break;
        }
        case 8: {
            reinterpret_cast<PRINTER_INFO_8W*>(rec)->pDevMode = put_devmode(p, r.devmode);
            break;
        }
        case 9: {
            // Level 9 reports the calling user's own device mode, not the printer-wide one used by
            // level 8.
            reinterpret_cast<PRINTER_INFO_9W*>(rec)->pDevMode = put_devmode(p, per_user_devmode(s, r.id));
            break;
        }
        default: break;
    }
}

// Only levels 1 to 3 are served; fill_driver relies on this and treats any level above 2 as 3.
size_t driver_record_size(DWORD level) {
    switch (level) {
        case 1: return sizeof(DRIVER_INFO_1W);
        case 2: return sizeof(DRIVER_INFO_2W);
        case 3: return sizeof(DRIVER_INFO_3W);
        default: return 0;
    }
}

// An empty file name stays empty instead of becoming the bare driver directory.
std::u16string in_dir(const std::u16string& file) { return file.empty() ? file : driver_dir() + file; }

void fill_driver(Pack& p, BYTE* rec, DWORD level, const DriverRow& d) {
    if (level == 1) {
        reinterpret_cast<DRIVER_INFO_1W*>(rec)->pName = p.str(d.name);
        return;
    }
    if (level == 2) {
        auto* i = reinterpret_cast<DRIVER_INFO_2W*>(rec);
        i->cVersion = d.version;
        i->pName = p.str(d.name);
        i->pEnvironment = p.str(environment());
        i->pDriverPath = p.str(in_dir(d.driver_file));
        i->pDataFile = p.str(in_dir(d.data_file));
        i->pConfigFile = p.str(in_dir(d.config_file));
        return;
    }
    auto* i = reinterpret_cast<DRIVER_INFO_3W*>(rec);
    i->cVersion = d.version;
    i->pName = p.str(d.name);
    i->pEnvironment = p.str(environment());
    i->pDriverPath = p.str(in_dir(d.driver_file));
    i->pDataFile = p.str(in_dir(d.data_file));
    i->pConfigFile = p.str(in_dir(d.config_file));
    i->pHelpFile = p.str(in_dir(d.help_file));
    std::vector<std::u16string> deps;
    for (auto& f : d.dependent) deps.push_back(in_dir(f));
    // Each dependent file gets the directory prefix, and the list is packed as a double-terminated
    // multi-string.
    i->pDependentFiles = p.multi(deps);
    i->pMonitorName = p.str(d.monitor);
    i->pDefaultDataType = p.str(d.datatype);
}

// A null or empty environment means "this one". Any other value must equal "Windows x64" ignoring
// case.
bool environment_ok(LPCWSTR env) { return !env || !*env || iequals(wview(env), environment()); }

}  // namespace

// Closes the spool file of a document that is still open on this handle.
PrinterObj::~PrinterObj() {
    if (fd >= 0) ::close(fd);
}

std::shared_ptr<PrinterObj> printer_of(HANDLE h) {
    auto obj = handle_get_as<PrinterObj>(h, kPrinter);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A handle opened before the registry database's generation changed is refused as invalid,
    // even though it is still in the handle table.
    if (obj->gen != regdb::generation()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return obj;
}

std::optional<PrinterRow> printer_by_id(Session& s, int64_t id) {
    Stmt q(s, "SELECT " PRINTER_COLUMNS " FROM sp_printers WHERE id=?1");
    if (q.bind(1, id).step() != SQLITE_ROW) return std::nullopt;
    return read_printer(q);
}

std::optional<PrinterRow> printer_by_name(Session& s, std::u16string_view name) {
    // `folded` is UNIQUE, so at most one row can match.
    Stmt q(s, "SELECT " PRINTER_COLUMNS " FROM sp_printers WHERE folded=?1");
    if (q.bind(1, to_utf8(fold(name))).step() != SQLITE_ROW) return std::nullopt;
    return read_printer(q);
}

std::vector<PrinterRow> all_printers(Session& s) {
    std::vector<PrinterRow> out;
    // Ordered by folded name, so the PRINTER_ENUM_DEFAULT case of EnumPrintersW picks the first
    // printer in this order.
    Stmt q(s, "SELECT " PRINTER_COLUMNS " FROM sp_printers ORDER BY folded");
    while (q.step() == SQLITE_ROW) out.push_back(read_printer(q));
    return out;
}

std::optional<DriverRow> driver_by_name(Session& s, std::u16string_view name) {
    Stmt q(s, "SELECT " DRIVER_COLUMNS " FROM sp_drivers WHERE folded=?1");
    if (q.bind(1, to_utf8(fold(name))).step() != SQLITE_ROW) return std::nullopt;
    return read_driver(q);
}

std::vector<DriverRow> all_drivers(Session& s) {
    std::vector<DriverRow> out;
    Stmt q(s, "SELECT " DRIVER_COLUMNS " FROM sp_drivers ORDER BY folded");
    while (q.step() == SQLITE_ROW) out.push_back(read_driver(q));
    return out;
}

// Id 0 maps to the server's named root key. An unknown printer id gives -1.
int64_t data_root(Session& s, int64_t printer) {
    if (printer == 0) return regdb::named_root(s, u"spooler:server");
    Stmt q(s, "SELECT data_key FROM sp_printers WHERE id=?1");
    return q.bind(1, printer).step() == SQLITE_ROW ? q.int64(0) : -1;
}

std::u16string environment() { return u"Windows x64"; }

std::u16string driver_dir() {
    // Trailing backslashes are trimmed so the join adds only one. "C:\Windows\" becomes
    // "C:\Windows\System32\spool\drivers\x64\3\".
    std::u16string win = to_utf16(sandbox::profile_get("drives", "Windows", "C:\\Windows"));
    while (!win.empty() && win.back() == u'\\') win.pop_back();
    return win + u"\\System32\\spool\\drivers\\x64\\3\\";
}

std::u16string user_name() { return to_utf16(sandbox::profile_get("system", "UserName", "user")); }
std::u16string computer_name() { return to_utf16(sandbox::profile_get("system", "ComputerName", "PRTHOST")); }

bool devmode_bytes(const DEVMODEW* dm, std::vector<BYTE>& out) {
    if (!dm) return false;
    // The header must reach past dmFields. The copy then takes dmSize + dmDriverExtra bytes from
    // the caller's memory, so the private driver data travels with the public part.
    if (dm->dmSize < offsetof(DEVMODEW, dmFields) + sizeof(DWORD)) return false;
    size_t n = static_cast<size_t>(dm->dmSize) + dm->dmDriverExtra;
    const BYTE* b = reinterpret_cast<const BYTE*>(dm);
    out.assign(b, b + n);
    return true;
}

bool devmode_ok(const std::vector<BYTE>& dm) {
    if (dm.size() < offsetof(DEVMODEW, dmFields) + sizeof(DWORD)) return false;
    // Reads dmSize at bytes 68–69 and dmDriverExtra at bytes 70–71, little-endian, which is where
    // DEVMODEW places them after the 64-byte device name and two version WORDs. The blob must be
    // exactly their sum long; for example, a 220-byte dmSize with no extra needs a 220-byte blob.
    WORD size = static_cast<WORD>(dm[68] | (dm[69] << 8));
    WORD extra = static_cast<WORD>(dm[70] | (dm[71] << 8));
    return size >= offsetof(DEVMODEW, dmFields) + sizeof(DWORD) && static_cast<size_t>(size) + extra == dm.size();
}

}  // namespace prt::spooler

using namespace prt::spooler;
using prt::regdb::Session;
using prt::regdb::Stmt;

// Opens either the server (printer 0) or a named printer and records the granted access in the
// handle. Access that is omitted defaults to read for the server and use for a printer.
PRT_EXTERN_C BOOL OpenPrinterW(LPWSTR pPrinterName, HANDLE* phPrinter, PRINTER_DEFAULTSW* pDefault) {
    if (!phPrinter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phPrinter = nullptr;
    Session s;
    if (!s) {
        SetLastError(ERROR_CANTOPEN);
        return FALSE;
    }
    auto obj = std::make_shared<PrinterObj>();
    // Stamped with the current generation so that printer_of can reject the handle after the
    // database is replaced.
    obj->gen = prt::regdb::generation();
    std::u16string_view name = prt::wview(pPrinterName);
    DWORD access = pDefault ? pDefault->DesiredAccess : 0;
    if (is_server_name(name)) {
        obj->printer = 0;
        if (access == 0) access = SERVER_READ;
        if ((access & (SERVER_ACCESS_ADMINISTER | WRITE_DAC | WRITE_OWNER | DELETE)) && !admin_allowed()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    } else {
        auto row = printer_by_name(s, local_name(name));
        if (!row) {
            SetLastError(ERROR_INVALID_PRINTER_NAME);
            return FALSE;
        }
        obj->printer = row->id;
        if (access == 0) access = PRINTER_ACCESS_USE;
        if ((access & (PRINTER_ACCESS_ADMINISTER | WRITE_DAC | WRITE_OWNER | DELETE)) && !admin_allowed()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // The default device mode and datatype are copied into the handle for its later jobs; the
        // stored printer row is not changed.
        if (pDefault && pDefault->pDevMode && !devmode_bytes(pDefault->pDevMode, obj->devmode)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (pDefault && pDefault->pDatatype) obj->datatype = pDefault->pDatatype;
    }
    obj->access = access;
    HANDLE h = prt::handle_new(prt::kPrinter, obj);
    if (!h) return FALSE;
    *phPrinter = h;
    return TRUE;
}

PRT_EXTERN_C BOOL ClosePrinter(HANDLE hPrinter) {
    auto p = printer_of(hPrinter);
    if (!p) return FALSE;
    // An open document is ended before the handle goes away, so its job is finished rather than
    // left pending.
    if (p->job) EndDocPrinter(hPrinter);
    return prt::handle_close(hPrinter) ? TRUE : FALSE;
}

PRT_EXTERN_C BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
    auto p = printer_of(hPrinter);
    if (!p) return FALSE;
    if (!pcbNeeded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t fixed = printer_record_size(Level);
    if (!fixed) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    Session s;
    // A server handle has printer 0 and no row, so it fails here as an invalid handle. So does a
    // printer deleted since it was opened.
    auto row = p->printer ? printer_by_id(s, p->printer) : std::nullopt;
    if (!row) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return pack_out(fixed, pPrinter, cbBuf, pcbNeeded,
                    [&](Pack& pk, BYTE* rec) { fill_printer(s, pk, rec, Level, *row); });
}

PRT_EXTERN_C BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
    auto p = printer_of(hPrinter);
    if (!p) return FALSE;
    Session s;
    if (!p->printer || !printer_by_id(s, p->printer)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Level 9 changes only the caller's own device mode, so it needs no administer access. Every
    // other level does.
    bool needs_admin = Level != 9;
    if (needs_admin && !(p->access & PRINTER_ACCESS_ADMINISTER)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Level 0 only validates the command range and returns success without touching the tables.
    if (Level == 0) {
        if (Command < PRINTER_CONTROL_PAUSE || Command > PRINTER_CONTROL_SET_STATUS) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return TRUE;
    }
    if (Level != 2 && Level != 8 && Level != 9) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (!pPrinter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LPDEVMODEW dm = Level == 2   ? reinterpret_cast<PRINTER_INFO_2W*>(pPrinter)->pDevMode
                    : Level == 8 ? reinterpret_cast<PRINTER_INFO_8W*>(pPrinter)->pDevMode
                                 : reinterpret_cast<PRINTER_INFO_9W*>(pPrinter)->pDevMode;
    std::vector<BYTE> bytes;
    if (dm && !devmode_bytes(dm, bytes)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // All updates below happen in one transaction. If any statement fails, the commit is skipped,
    // so none of them are committed.
    prt::regdb::Tx tx(s);
    if (!tx.ok()) {
        SetLastError(ERROR_CANTWRITE);
        return FALSE;
    }
    bool ok = true;
    if (Level == 9) {
        // For level 9, a null device mode deletes the user's entry, so level 9 reads fall back to
        // null. For levels 2 and 8, a null device mode leaves the stored one in place.
        if (dm) {
            Stmt q(s, "INSERT OR REPLACE INTO sp_user_devmodes(printer, user, devmode) VALUES(?1, ?2, ?3)");
            ok = q.bind(1, p->printer).bind(2, prt::to_utf8(prt::fold(user_name()))).bind_blob(3, bytes.data(),
                                                                                             bytes.size())
                     .exec();
        } else {
            Stmt q(s, "DELETE FROM sp_user_devmodes WHERE printer=?1 AND user=?2");
            ok = q.bind(1, p->printer).bind(2, prt::to_utf8(prt::fold(user_name()))).exec();
        }
    } else {
        if (dm) {
            Stmt q(s, "UPDATE sp_printers SET devmode=?2 WHERE id=?1");
            ok = q.bind(1, p->printer).bind_blob(2, bytes.data(), bytes.size()).exec();
        }
        // Level 2 always writes Attributes, but writes comment and location only when their
        // pointers are non-null. Share, port, driver and the other fields are not stored.
        if (ok && Level == 2) {
            auto* i = reinterpret_cast<PRINTER_INFO_2W*>(pPrinter);
            Stmt q(s, "UPDATE sp_printers SET attributes=?2 WHERE id=?1");
            ok = q.bind(1, p->printer).bind(2, static_cast<int64_t>(i->Attributes)).exec();
            if (ok && i->pComment) {
                Stmt c(s, "UPDATE sp_printers SET comment=?2 WHERE id=?1");
                ok = c.bind(1, p->printer).bind(2, prt::to_utf8(i->pComment)).exec();
            }
            if (ok && i->pLocation) {
                Stmt c(s, "UPDATE sp_printers SET location=?2 WHERE id=?1");
                ok = c.bind(1, p->printer).bind(2, prt::to_utf8(i->pLocation)).exec();
            }
        }
    }
    if (!ok || !tx.commit()) {
        SetLastError(ERROR_CANTWRITE);
        return FALSE;
    }
    return TRUE;
}

PRT_EXTERN_C BOOL EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                                LPDWORD pcbNeeded, LPDWORD pcReturned) {
    if (!pcbNeeded || !pcReturned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pcReturned = 0;
    // Levels 8 and 9 are forced to size 0 and are refused here, although GetPrinterW serves them.
    size_t rec = Level == 8 || Level == 9 ? 0 : printer_record_size(Level);
    if (!rec) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    Session s;
    std::vector<PrinterRow> list;
    // All printers here are local; there are no connections to other machines.
    bool local = (Flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_DEFAULT)) ||
                 ((Flags & PRINTER_ENUM_NAME) && is_server_name(prt::wview(Name)));
    // Any other flag combination leaves the list empty. pack_out then measures 0 bytes and
    // succeeds, with *pcbNeeded and *pcReturned both 0.
    if (local) list = all_printers(s);
    // "Default" keeps only the first printer in folded-name order.
    if ((Flags & PRINTER_ENUM_DEFAULT) && list.size() > 1) list.resize(1);
    // Records lie back to back at i * rec, and the strings of all records follow the whole array.
    // For example, three level-4 records occupy 3 * sizeof(PRINTER_INFO_4W) bytes before the first
    // string.
    BOOL ok = pack_out(rec * list.size(), pPrinterEnum, cbBuf, pcbNeeded, [&](Pack& pk, BYTE* area) {
        for (size_t i = 0; i < list.size(); ++i) fill_printer(s, pk, area + i * rec, Level, list[i]);
    });
    if (ok) *pcReturned = static_cast<DWORD>(list.size());
    return ok;
}

PRT_EXTERN_C BOOL GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                    DWORD cbBuf, LPDWORD pcbNeeded) {
    auto p = printer_of(hPrinter);
    if (!p) return FALSE;
    if (!pcbNeeded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t fixed = driver_record_size(Level);
    if (!fixed) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    Session s;
    auto row = p->printer ? printer_by_id(s, p->printer) : std::nullopt;
    if (!row) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The printer row names its driver by display name, and that name is looked up by its folded
    // form. A missing driver row and a foreign environment both give ERROR_UNKNOWN_PRINTER_DRIVER.
    auto drv = driver_by_name(s, row->driver);
    if (!drv || !environment_ok(pEnvironment)) {
        SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
        return FALSE;
    }
    return pack_out(fixed, pDriverInfo, cbBuf, pcbNeeded, [&](Pack& pk, BYTE* rec) { fill_driver(pk, rec, Level, *drv); });
}

PRT_EXTERN_C BOOL GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level,
                                             LPBYTE pDriverDirectory, DWORD cbBuf, LPDWORD pcbNeeded) {
    if (!pcbNeeded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (Level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (pName && *pName && !is_server_name(prt::wview(pName))) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    if (!environment_ok(pEnvironment)) {
        SetLastError(ERROR_INVALID_ENVIRONMENT);
        return FALSE;
    }
    // The architecture folder, without the version sub-folder, as the original answers.
    std::u16string dir = driver_dir();
    // Dropping the last three characters removes "\3\" and leaves no trailing backslash. With the
    // default profile the result is "C:\Windows\System32\spool\drivers\x64", which is 37
    // characters, so need is 76 bytes including the terminator.
    dir.resize(dir.size() - 3);
    DWORD need = static_cast<DWORD>((dir.size() + 1) * sizeof(WCHAR));
    *pcbNeeded = need;
    // *pcbNeeded is set before this check, so a caller can query with a null buffer and then
    // retry.
    if (!pDriverDirectory || cbBuf < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(pDriverDirectory, dir.c_str(), need);
    return TRUE;
}

PRT_EXTERN_C BOOL EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                      DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    if (!pcbNeeded || !pcReturned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pcReturned = 0;
    size_t rec = driver_record_size(Level);
    if (!rec) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (pName && *pName && !is_server_name(prt::wview(pName))) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    // Besides the environments environment_ok accepts, "all" in any letter case is accepted.
    // Drivers are not filtered by environment either way.
    if (!environment_ok(pEnvironment) && !prt::iequals(prt::wview(pEnvironment), u"all")) {
        SetLastError(ERROR_INVALID_ENVIRONMENT);
        return FALSE;
    }
    Session s;
    auto list = all_drivers(s);
    BOOL ok = pack_out(rec * list.size(), pDriverInfo, cbBuf, pcbNeeded, [&](Pack& pk, BYTE* area) {
        for (size_t i = 0; i < list.size(); ++i) fill_driver(pk, area + i * rec, Level, list[i]);
    });
    if (ok) *pcReturned = static_cast<DWORD>(list.size());
    return ok;
}
