// Installing drivers from model folders and adding printers (sandbox.h SpoolerAdmin).
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/internal.h"
#include "common/paths.h"
#include "sandbox.h"
#include "spooler/spooler_internal.h"

namespace fs = std::filesystem;
using prt::regdb::Session;
using prt::regdb::Stmt;

namespace {

// Installs printer drivers from model folders and adds and removes printers in the spooler
// database. trim strips spaces, tabs and the carriage return a CRLF line keeps after getline.
// install_driver reads the [Driver] section of the folder's driver.ini through read_driver_ini and
// checks every named file with plain_file_name. It then copies the whole folder into the native
// driver directory and upserts an sp_drivers row keyed by the folded name. add_printer requires an
// installed driver and, in one transaction, inserts an sp_printers row and then gives it a named
// data root; remove_printer deletes data tree, jobs, per-user devmodes and row in one transaction
// before removing spool files.
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

// The [Driver] section of driver.ini, keys folded to upper case.
bool read_driver_ini(const fs::path& file, std::map<std::string, std::string>& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // A UTF-8 byte order mark would otherwise stay in front of the first line, so a leading
    // [Driver] header would not start with '[' and would be missed.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::istringstream lines(text);
    std::string line, section;
    while (std::getline(lines, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            // A header without ']' takes the rest of the line as its name; lines before any header
            // have an empty section and, like keys of any section other than DRIVER, are skipped
            // below.
            section = prt::fold_ascii(trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos || section != "DRIVER") continue;
        std::string key = prt::fold_ascii(trim(t.substr(0, eq)));
        // The first occurrence of a key wins, e.g. NAME=A followed by NAME=B keeps A; the value is
        // trimmed but otherwise kept as written.
        if (!out.count(key)) out[key] = trim(t.substr(eq + 1));
    }
    // Only a file that cannot be opened fails; a file without a [Driver] section yields an empty
    // map, which the caller's NAME check then refuses.
    return true;
}

// A file name that stays inside the driver directory.
bool plain_file_name(const std::string& name) {
    // An empty name passes so that optional keys such as HELPFILE may be absent or blank.
    if (name.empty()) return true;
    if (name == "." || name == "..") return false;
    for (char c : name)
        if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    // Any '..' inside the name is refused, so 'a..b' fails as well as '..'.
    return name.find("..") == std::string::npos;
}

std::vector<std::string> split_commas(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    // The loop runs through i == size so the text after the last comma is read; empty items are
    // dropped, e.g. 'a, ,b,' gives {a, b} and an empty string gives none.
    while (i <= s.size()) {
        size_t j = s.find(',', i);
        if (j == std::string::npos) j = s.size();
        std::string item = trim(std::string_view(s).substr(i, j - i));
        if (!item.empty()) out.push_back(item);
        i = j + 1;
    }
    return out;
}

std::string native_driver_dir() {
    std::u16string dir = prt::spooler::driver_dir();
    dir.pop_back();  // the trailing backslash
    return prt::map_path(dir);
}

bool valid_printer_name(std::u16string_view name) {
    if (name.empty() || name.size() > 220) return false;
    for (char16_t c : name)
        if (c == u'\\' || c == u',' || c < 0x20) return false;
    return true;
}

}  // namespace

namespace prt::sandbox {

bool SpoolerAdmin::install_driver(const std::string& model_dir, std::u16string* driver_name) {
    std::error_code ec;
    fs::path dir(model_dir);
    if (!fs::is_directory(dir, ec)) return false;
    std::map<std::string, std::string> ini;
    if (!read_driver_ini(dir / "driver.ini", ini)) return false;
    // operator[] yields an empty string for a missing key, so a driver.ini lacking NAME or
    // DRIVERFILE is refused here.
    std::string name = ini["NAME"], driver_file = ini["DRIVERFILE"];
    if (name.empty() || driver_file.empty()) return false;
    std::vector<std::string> deps = split_commas(ini["DEPENDENTFILES"]);
    // Every file name is checked before anything is copied, so a refused driver.ini leaves the
    // driver directory untouched.
    for (const char* k : {"DRIVERFILE", "CONFIGFILE", "DATAFILE", "HELPFILE"})
        if (!plain_file_name(ini[k])) return false;
    for (auto& d : deps)
        if (!plain_file_name(d)) return false;
    std::string datatype = ini["DEFAULTDATATYPE"].empty() ? "RAW" : ini["DEFAULTDATATYPE"];

    std::string dest = native_driver_dir();
    if (dest.empty()) return false;
    fs::create_directories(dest, ec);
    if (ec) return false;
    // The folder's whole contents, driver.ini included, land in the driver directory, replacing
    // same-named files left by an earlier install.
    fs::copy(dir, dest, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return false;

    std::string joined;
    // Dependent files are stored each followed by a newline, so 'a.dll, b.dll' is stored as the
    // two names on separate lines.
    for (auto& d : deps) joined += d + "\n";
    Session s;
    if (!s) return false;
    // Reinstalling a driver whose folded name already exists updates that row in place, keeping
    // its id and the version 3 written by the first insert.
    Stmt q(s,
           "INSERT INTO sp_drivers(name, folded, version, driver_file, config_file, data_file, help_file,"
           " dependent, monitor, datatype) VALUES(?1, ?2, 3, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"
           " ON CONFLICT(folded) DO UPDATE SET name=excluded.name, driver_file=excluded.driver_file,"
           " config_file=excluded.config_file, data_file=excluded.data_file, help_file=excluded.help_file,"
           " dependent=excluded.dependent, monitor=excluded.monitor, datatype=excluded.datatype");
    std::u16string wname = to_utf16(name);
    bool ok = q.bind(1, name)
                  .bind(2, to_utf8(fold(wname)))
                  .bind(3, driver_file)
                  .bind(4, ini["CONFIGFILE"])
                  .bind(5, ini["DATAFILE"])
                  .bind(6, ini["HELPFILE"])
                  .bind(7, joined)
                  .bind(8, ini["MONITORNAME"])
                  .bind(9, datatype)
                  .exec();
    // driver_name receives the name as spelled in driver.ini, and only after the row is written.
    if (ok && driver_name) *driver_name = wname;
    return ok;
}

bool SpoolerAdmin::add_printer(std::u16string_view printer_name, std::u16string_view driver_name,
                               std::u16string_view port) {
    if (!valid_printer_name(printer_name)) return false;
    Session s;
    if (!s) return false;
    // The driver must already be installed; its stored name and datatype, not the caller's
    // spelling, go into the printer row.
    auto drv = spooler::driver_by_name(s, driver_name);
    if (!drv) return false;
    regdb::Tx tx(s);
    if (!tx.ok()) return false;
    // The duplicate check runs inside the transaction so that it and the insert see the same
    // state.
    if (spooler::printer_by_name(s, printer_name)) return false;
    Stmt q(s,
           "INSERT INTO sp_printers(name, folded, driver, port, datatype, attributes, data_key)"
           " VALUES(?1, ?2, ?3, ?4, ?5, ?6, 0)");
    // data_key starts at 0 because the root's name needs the new row id, which exists only after
    // this insert; a driver without a datatype gives RAW.
    if (!q.bind(1, to_utf8(printer_name))
             .bind(2, to_utf8(fold(printer_name)))
             .bind(3, to_utf8(drv->name))
             .bind(4, to_utf8(port))
             .bind(5, to_utf8(drv->datatype.empty() ? u"RAW" : drv->datatype))
             .bind(6, static_cast<int64_t>(PRINTER_ATTRIBUTE_LOCAL))
             .exec())
        return false;
    int64_t id = sqlite3_last_insert_rowid(s.db());
    // Each printer gets a root named by its id, e.g. id 12 gives 'spooler:printer:12'; every
    // failure from here returns before tx.commit().
    int64_t root = regdb::named_root(s, u"spooler:printer:" + to_utf16(std::to_string(id)));
    if (root <= 0) return false;
    Stmt up(s, "UPDATE sp_printers SET data_key=?2 WHERE id=?1");
    if (!up.bind(1, id).bind(2, root).exec()) return false;
    return tx.commit();
}

bool SpoolerAdmin::remove_printer(std::u16string_view printer_name) {
    Session s;
    if (!s) return false;
    regdb::Tx tx(s);
    if (!tx.ok()) return false;
    auto row = spooler::printer_by_name(s, printer_name);
    if (!row) return false;
    // Job ids are collected before their rows go because spool files are named after them and are
    // removed only once the commit succeeds.
    std::vector<int64_t> jobs;
    {
        Stmt q(s, "SELECT id FROM sp_jobs WHERE printer=?1");
        q.bind(1, row->id);
        while (q.step() == SQLITE_ROW) jobs.push_back(q.int64(0));
    }
    // A printer whose data_key is still 0 has no data tree to delete.
    if (row->data_key > 0 && regdb::delete_tree(s, row->data_key, false) != ERROR_SUCCESS) return false;
    Stmt j(s, "DELETE FROM sp_jobs WHERE printer=?1");
    Stmt u(s, "DELETE FROM sp_user_devmodes WHERE printer=?1");
    Stmt p(s, "DELETE FROM sp_printers WHERE id=?1");
    // Jobs and per-user devmodes are deleted before the printer row they refer to.
    if (!j.bind(1, row->id).exec() || !u.bind(1, row->id).exec() || !p.bind(1, row->id).exec()) return false;
    if (!tx.commit()) return false;
    // Removal errors are ignored; the database no longer refers to these files.
    for (int64_t id : jobs) {
        std::error_code ec;
        fs::remove(native_path("spool/" + std::to_string(id) + ".spl"), ec);
    }
    return true;
}

std::vector<std::u16string> SpoolerAdmin::list_printers() {
    Session s;
    std::vector<std::u16string> out;
    if (!s) return out;
    // Without a session the list is empty; otherwise names come in the order all_printers returns.
    for (auto& p : spooler::all_printers(s)) out.push_back(p.name);
    return out;
}

}  // namespace prt::sandbox
