// Forms: the built-in table followed by the forms users and drivers added.
#include "common/internal.h"
#include "sandbox.h"
#include "spooler/spooler_internal.h"

using namespace prt::spooler;
using prt::regdb::Session;
using prt::regdb::Stmt;

namespace {

// Implements the printer API's form calls over two sources: a built-in table read through
// prt::builtin_form for codes 1 to 118, and user-added forms in the sp_forms table. Lookups by
// name try the built-in table first and then the folded name column, so letter case does not
// matter. EnumFormsW lists built-ins followed by user forms in insertion order, packing
// FORM_INFO_1W records through pack_out and fill_form. Changes are gated by the AddFormRight and
// SetFormRight profile settings, and built-in forms are refused by every call that changes or
// deletes a form.
struct Form {
    DWORD flags = FORM_USER;
    std::u16string name;
    SIZEL size{};
    RECTL area{};
};

// Scans every built-in code for a case-insensitive name match, skipping codes the table leaves
// empty; a built-in's imageable area is the whole page, e.g. width 8500 and height 11000 give {0,
// 0, 8500, 11000}.
std::optional<Form> builtin_by_name(std::u16string_view name) {
    for (int code = 1; code <= 118; ++code) {
        const prt::BuiltinForm* f = prt::builtin_form(code);
        if (f && prt::iequals(f->name, name))
            return Form{FORM_BUILTIN, f->name, {f->width, f->height}, {0, 0, f->width, f->height}};
    }
    return std::nullopt;
}

// Column order must match the SELECT lists in user_by_name and all_forms: name, flags, cx, cy, l,
// t, r, b.
Form read_form(Stmt& q) {
    Form f;
    f.name = q.wtext(0);
    f.flags = static_cast<DWORD>(q.int64(1));
    f.size = {static_cast<LONG>(q.int64(2)), static_cast<LONG>(q.int64(3))};
    f.area = {static_cast<LONG>(q.int64(4)), static_cast<LONG>(q.int64(5)), static_cast<LONG>(q.int64(6)),
              static_cast<LONG>(q.int64(7))};
    return f;
}

std::optional<Form> user_by_name(Session& s, std::u16string_view name) {
    Stmt q(s, "SELECT name, flags, cx, cy, l, t, r, b FROM sp_forms WHERE folded=?1");
    // The match is on the folded name, so 'letter small' finds a row stored as 'Letter Small'.
    if (q.bind(1, prt::to_utf8(prt::fold(name))).step() != SQLITE_ROW) return std::nullopt;
    return read_form(q);
}

// Built-ins come first and user forms follow in id order, so adding a form appends it at the end
// of the list.
std::vector<Form> all_forms(Session& s) {
    std::vector<Form> out;
    for (int code = 1; code <= 118; ++code)
        if (const prt::BuiltinForm* f = prt::builtin_form(code))
            out.push_back(Form{FORM_BUILTIN, f->name, {f->width, f->height}, {0, 0, f->width, f->height}});
    Stmt q(s, "SELECT name, flags, cx, cy, l, t, r, b FROM sp_forms ORDER BY id");
    while (q.step() == SQLITE_ROW) out.push_back(read_form(q));
    return out;
}

// Writes one record at rec; pName takes the pointer Pack returns for its copy of the name.
void fill_form(Pack& p, BYTE* rec, const Form& f) {
    auto* i = reinterpret_cast<FORM_INFO_1W*>(rec);
    i->Flags = f.flags;
    i->pName = p.str(f.name);
    i->Size = f.size;
    i->ImageableArea = f.area;
}

// A right is granted unless the spooler profile sets its key to 0; a missing key counts as 1.
bool right(const char* key) { return prt::sandbox::profile_get_int("spooler", key, 1) != 0; }

// Checks a FORM_INFO_1 from a caller; 0 when it holds up.
DWORD check_form(const FORM_INFO_1W* f) {
    // Callers may only add or set user or printer forms; FORM_BUILTIN is refused.
    if (f->Flags != FORM_USER && f->Flags != FORM_PRINTER) return ERROR_INVALID_PARAMETER;
    if (f->Size.cx <= 0 || f->Size.cy <= 0) return ERROR_INVALID_FORM_SIZE;
    const RECTL& a = f->ImageableArea;
    // The area must lie within the page and be non-empty, e.g. size 1000x2000 accepts {0, 0, 1000,
    // 2000} but refuses {10, 0, 10, 2000} because left equals right.
    if (a.left < 0 || a.top < 0 || a.right > f->Size.cx || a.bottom > f->Size.cy || a.left >= a.right ||
        a.top >= a.bottom)
        return ERROR_INVALID_FORM_SIZE;
    return 0;
}

BOOL fail(DWORD e) {
    SetLastError(e);
    return FALSE;
}

}  // namespace

PRT_EXTERN_C BOOL EnumFormsW(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                             LPDWORD pcReturned) {
    if (!printer_of(hPrinter)) return FALSE;
    // Both out pointers are required; the count is zeroed right after, so every later failure
    // leaves it at 0.
    if (!pcbNeeded || !pcReturned) return fail(ERROR_INVALID_PARAMETER);
    *pcReturned = 0;
    if (Level != 1) return fail(ERROR_INVALID_LEVEL);
    Session s;
    auto forms = all_forms(s);
    constexpr size_t rec = sizeof(FORM_INFO_1W);
    // The record area is one FORM_INFO_1W per form, e.g. 130 forms need 130 records; the count is
    // set only when pack_out succeeds.
    BOOL ok = pack_out(rec * forms.size(), pForm, cbBuf, pcbNeeded, [&](Pack& pk, BYTE* area) {
        for (size_t i = 0; i < forms.size(); ++i) fill_form(pk, area + i * rec, forms[i]);
    });
    if (ok) *pcReturned = static_cast<DWORD>(forms.size());
    return ok;
}

PRT_EXTERN_C BOOL GetFormW(HANDLE hPrinter, LPWSTR pFormName, DWORD Level, LPBYTE pForm, DWORD cbBuf,
                           LPDWORD pcbNeeded) {
    if (!printer_of(hPrinter)) return FALSE;
    if (!pcbNeeded || !pFormName) return fail(ERROR_INVALID_PARAMETER);
    if (Level != 1) return fail(ERROR_INVALID_LEVEL);
    Session s;
    // The built-in table is searched first, so a built-in name always resolves to the built-in
    // form.
    auto f = builtin_by_name(pFormName);
    if (!f) f = user_by_name(s, pFormName);
    if (!f) return fail(ERROR_INVALID_FORM_NAME);
    return pack_out(sizeof(FORM_INFO_1W), pForm, cbBuf, pcbNeeded, [&](Pack& pk, BYTE* rec) { fill_form(pk, rec, *f); });
}

PRT_EXTERN_C BOOL AddFormW(HANDLE hPrinter, DWORD Level, LPBYTE pForm) {
    if (!printer_of(hPrinter)) return FALSE;
    if (Level != 1) return fail(ERROR_INVALID_LEVEL);
    if (!pForm) return fail(ERROR_INVALID_PARAMETER);
    // Rights are checked before the caller's form is read.
    if (!right("AddFormRight")) return fail(ERROR_ACCESS_DENIED);
    auto* f = reinterpret_cast<const FORM_INFO_1W*>(pForm);
    if (!f->pName || !*f->pName) return fail(ERROR_INVALID_FORM_NAME);
    if (DWORD e = check_form(f)) return fail(e);
    Session s;
    // A name already used by either source, in any letter case, is refused.
    if (builtin_by_name(f->pName) || user_by_name(s, f->pName)) return fail(ERROR_FILE_EXISTS);
    Stmt q(s, "INSERT INTO sp_forms(name, folded, flags, cx, cy, l, t, r, b) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    std::u16string_view name = f->pName;
    bool ok = q.bind(1, prt::to_utf8(name))
                  .bind(2, prt::to_utf8(prt::fold(name)))
                  .bind(3, static_cast<int64_t>(f->Flags))
                  .bind(4, f->Size.cx)
                  .bind(5, f->Size.cy)
                  .bind(6, f->ImageableArea.left)
                  .bind(7, f->ImageableArea.top)
                  .bind(8, f->ImageableArea.right)
                  .bind(9, f->ImageableArea.bottom)
                  .exec();
    return ok ? TRUE : fail(ERROR_CANTWRITE);
}

PRT_EXTERN_C BOOL SetFormW(HANDLE hPrinter, LPWSTR pFormName, DWORD Level, LPBYTE pForm) {
    if (!printer_of(hPrinter)) return FALSE;
    if (Level != 1) return fail(ERROR_INVALID_LEVEL);
    if (!pForm || !pFormName) return fail(ERROR_INVALID_PARAMETER);
    if (!right("SetFormRight")) return fail(ERROR_ACCESS_DENIED);
    auto* f = reinterpret_cast<const FORM_INFO_1W*>(pForm);
    // This runs before the form is validated, so a built-in name fails with
    // ERROR_INVALID_PARAMETER whatever pForm holds.
    if (builtin_by_name(pFormName)) return fail(ERROR_INVALID_PARAMETER);
    if (DWORD e = check_form(f)) return fail(e);
    Session s;
    // Checking existence first turns an update that would match no row into
    // ERROR_INVALID_FORM_NAME; the name itself is never changed, only flags, size and area.
    if (!user_by_name(s, pFormName)) return fail(ERROR_INVALID_FORM_NAME);
    Stmt q(s, "UPDATE sp_forms SET flags=?2, cx=?3, cy=?4, l=?5, t=?6, r=?7, b=?8 WHERE folded=?1");
    bool ok = q.bind(1, prt::to_utf8(prt::fold(pFormName)))
                  .bind(2, static_cast<int64_t>(f->Flags))
                  .bind(3, f->Size.cx)
                  .bind(4, f->Size.cy)
                  .bind(5, f->ImageableArea.left)
                  .bind(6, f->ImageableArea.top)
                  .bind(7, f->ImageableArea.right)
                  .bind(8, f->ImageableArea.bottom)
                  .exec();
    return ok ? TRUE : fail(ERROR_CANTWRITE);
}

PRT_EXTERN_C BOOL DeleteFormW(HANDLE hPrinter, LPWSTR pFormName) {
    if (!printer_of(hPrinter)) return FALSE;
    if (!pFormName) return fail(ERROR_INVALID_PARAMETER);
    // Whoever may add a form may take it away again, so an added form never has to outlive
    // its caller.
    if (!right("SetFormRight") && !right("AddFormRight")) return fail(ERROR_ACCESS_DENIED);
    if (builtin_by_name(pFormName)) return fail(ERROR_INVALID_PARAMETER);
    Session s;
    Stmt q(s, "DELETE FROM sp_forms WHERE folded=?1");
    if (!q.bind(1, prt::to_utf8(prt::fold(pFormName))).exec()) return fail(ERROR_CANTWRITE);
    // sqlite3_changes tells a deleted form apart from a name that matched no row.
    return sqlite3_changes(s.db()) > 0 ? TRUE : fail(ERROR_INVALID_FORM_NAME);
}
