// Jobs: StartDocPrinterW .. WritePrinter .. EndDocPrinterW capture a document's bytes in
// <sandbox>/spool/<job id>.spl; GetJobW reports on it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "common/internal.h"
#include "sandbox.h"
#include "spooler/spooler_internal.h"

using namespace prt::spooler;
using prt::regdb::Session;
using prt::regdb::Stmt;

namespace {

// Captures print jobs for a printer handle as sp_jobs rows plus one spool file each.
// StartDocPrinterW inserts a row with status JOB_STATUS_SPOOLING, opens the job's file and stores
// job, fd and in_page on the shared PrinterObj. StartPagePrinter and WritePrinter then add pages
// and bytes to the row, while EndDocPrinter or ScheduleJob close the file and mark the job
// printed, and AbortPrinter deletes file and row. Every call after StartDocPrinterW goes through
// with_doc, which refuses a handle with no open job; GetJobW reads a job of the handle's printer
// back as JOB_INFO_1W or JOB_INFO_2W.
BOOL fail(DWORD e) {
    SetLastError(e);
    return FALSE;
}

// remove_printer in admin.cpp builds the same path from a job id to delete these files.
std::string spool_path(DWORD job) { return prt::sandbox::native_path("spool/" + std::to_string(job) + ".spl"); }

SYSTEMTIME to_systemtime(int64_t filetime) {
    // FILETIME counts 100 ns units since 1601; subtracting the 1601-to-1970 offset gives Unix time
    // in those units, e.g. a filetime equal to the offset becomes 1970-01-01 00:00:00.000, a
    // Thursday (wDayOfWeek 4).
    int64_t t100 = filetime - 116444736000000000LL;
    time_t secs = static_cast<time_t>(t100 / 10000000);
    struct tm tm {};
    gmtime_r(&secs, &tm);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    st.wSecond = static_cast<WORD>(tm.tm_sec);
    // Milliseconds come from the part below one second, e.g. t100 = 12345678 gives 1 s and 234 ms.
    st.wMilliseconds = static_cast<WORD>((t100 / 10000) % 1000);
    return st;
}

// One sp_jobs row as read by job_by_id; submitted holds a FILETIME value and devmode the raw
// stored bytes.
struct JobRow {
    DWORD id = 0;
    int64_t printer = 0;
    std::u16string document, user, machine, datatype;
    DWORD status = 0, pages = 0, size = 0;
    int64_t submitted = 0;
    std::vector<BYTE> devmode;
};

// The printer id is part of the match, so a job of another printer is not found through this
// handle.
std::optional<JobRow> job_by_id(Session& s, int64_t printer, DWORD id) {
    Stmt q(s,
           "SELECT id, printer, document, user, machine, datatype, status, pages, size, submitted, devmode"
           " FROM sp_jobs WHERE id=?1 AND printer=?2");
    if (q.bind(1, static_cast<int64_t>(id)).bind(2, printer).step() != SQLITE_ROW) return std::nullopt;
    JobRow j;
    j.id = static_cast<DWORD>(q.int64(0));
    j.printer = q.int64(1);
    j.document = q.wtext(2);
    j.user = q.wtext(3);
    j.machine = q.wtext(4);
    j.datatype = q.wtext(5);
    j.status = static_cast<DWORD>(q.int64(6));
    j.pages = static_cast<DWORD>(q.int64(7));
    j.size = static_cast<DWORD>(q.int64(8));
    j.submitted = q.int64(9);
    j.devmode = q.blob(10);
    return j;
}

// Position is 1-based among this printer's jobs in id order, e.g. with jobs 4, 7 and 9 job 7 is at
// 2; a failed count gives 0.
DWORD position_of(Session& s, const JobRow& j) {
    Stmt q(s, "SELECT count(*) FROM sp_jobs WHERE printer=?1 AND id<=?2");
    return q.bind(1, j.printer).bind(2, static_cast<int64_t>(j.id)).step() == SQLITE_ROW
               ? static_cast<DWORD>(q.int64(0))
               : 0;
}

void set_status(Session& s, DWORD job, DWORD status) {
    Stmt q(s, "UPDATE sp_jobs SET status=?2 WHERE id=?1");
    q.bind(1, static_cast<int64_t>(job)).bind(2, static_cast<int64_t>(status)).exec();
}

// The open document of h, or null with ERROR_SPL_NO_STARTDOC (or the handle error) set.
std::shared_ptr<PrinterObj> with_doc(HANDLE h) {
    auto p = printer_of(h);
    if (!p) return nullptr;
    if (!p->job) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return nullptr;
    }
    return p;
}

// The job is marked printed and the handle cleared even when close fails; the return value reports
// only the close.
bool finish(PrinterObj& p) {
    bool ok = true;
    if (p.fd >= 0) {
        ok = ::close(p.fd) == 0;
        p.fd = -1;
    }
    Session s;
    set_status(s, p.job, JOB_STATUS_PRINTED);
    p.job = 0;
    p.in_page = false;
    return ok;
}

}  // namespace

PRT_EXTERN_C DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
    auto p = printer_of(hPrinter);
    if (!p) return 0;
    // A handle whose printer id is 0 cannot start a document; each comma expression sets the error
    // and returns 0, the failure value for a job id.
    if (!p->printer) return fail(ERROR_INVALID_HANDLE), 0;
    // Both levels are read as DOC_INFO_1W, whose three name pointers begin DOC_INFO_2W as well.
    if (Level < 1 || Level > 2) return fail(ERROR_INVALID_LEVEL), 0;
    if (!pDocInfo) return fail(ERROR_INVALID_PARAMETER), 0;
    // One document at a time per handle; a second call before EndDocPrinter or AbortPrinter fails.
    if (p->job) return fail(ERROR_INVALID_PRINTER_STATE), 0;
    auto* di = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
    Session s;
    auto row = printer_by_id(s, p->printer);
    if (!row) return fail(ERROR_INVALID_HANDLE), 0;
    // The document info wins if it names a datatype, then the handle's datatype, then the
    // printer's, e.g. a null pDatatype on a handle with no datatype uses the printer's.
    std::u16string datatype = di->pDatatype && *di->pDatatype ? std::u16string(di->pDatatype)
                              : !p->datatype.empty()           ? p->datatype
                                                               : row->datatype;
    // The devmode follows the same order: the handle's, then the one this user saved for the
    // printer, matched by folded user name, then the printer's; if all are empty NULL is stored.
    std::vector<BYTE> devmode = p->devmode;
    if (devmode.empty()) {
        Stmt q(s, "SELECT devmode FROM sp_user_devmodes WHERE printer=?1 AND user=?2");
        if (q.bind(1, p->printer).bind(2, prt::to_utf8(prt::fold(user_name()))).step() == SQLITE_ROW)
            devmode = q.blob(0);
    }
    if (devmode.empty()) devmode = row->devmode;

    std::error_code ec;
    // Errors here are ignored; a missing directory shows up as the open failure below.
    std::filesystem::create_directories(prt::sandbox::native_path("spool"), ec);
    Stmt q(s,
           "INSERT INTO sp_jobs(printer, document, user, machine, datatype, output, status, submitted, devmode)"
           " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    // The machine is stored as two backslashes followed by the computer name.
    q.bind(1, p->printer)
        .bind(2, prt::to_utf8(prt::wview(di->pDocName)))
        .bind(3, prt::to_utf8(user_name()))
        .bind(4, prt::to_utf8(u"\\\\" + computer_name()))
        .bind(5, prt::to_utf8(datatype))
        .bind(6, prt::to_utf8(prt::wview(di->pOutputFile)))
        .bind(7, static_cast<int64_t>(JOB_STATUS_SPOOLING))
        .bind(8, prt::regdb::now_filetime());
    if (devmode.empty())
        q.bind_null(9);
    else
        q.bind_blob(9, devmode.data(), devmode.size());
    if (!q.exec()) return fail(ERROR_CANTWRITE), 0;
    DWORD job = static_cast<DWORD>(sqlite3_last_insert_rowid(s.db()));
    // The file can only be created after the insert because its name is the new row id; O_TRUNC
    // empties any file left under that name.
    int fd = ::open(spool_path(job).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Without a spool file the row is deleted again, so no job row is left without its file.
    if (fd < 0) {
        Stmt d(s, "DELETE FROM sp_jobs WHERE id=?1");
        d.bind(1, static_cast<int64_t>(job)).exec();
        return fail(ERROR_ACCESS_DENIED), 0;
    }
    p->job = job;
    p->fd = fd;
    p->in_page = false;
    return job;
}

PRT_EXTERN_C BOOL StartPagePrinter(HANDLE hPrinter) {
    auto p = with_doc(hPrinter);
    if (!p) return FALSE;
    // Pages are counted at their start, so a page still open is already in TotalPages.
    p->in_page = true;
    Session s;
    Stmt q(s, "UPDATE sp_jobs SET pages=pages+1 WHERE id=?1");
    q.bind(1, static_cast<int64_t>(p->job)).exec();
    return TRUE;
}

PRT_EXTERN_C BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
    auto p = with_doc(hPrinter);
    if (!p) return FALSE;
    // A null buffer is allowed only with zero bytes, which writes nothing and succeeds.
    if (!pcWritten || (!pBuf && cbBuf)) return fail(ERROR_INVALID_PARAMETER);
    *pcWritten = 0;
    const BYTE* b = static_cast<const BYTE*>(pBuf);
    DWORD done = 0;
    // write may store fewer bytes than asked, so the loop continues from done; EINTR retries, any
    // other error stops the loop.
    while (done < cbBuf) {
        ssize_t n = ::write(p->fd, b + done, cbBuf - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<DWORD>(n);
    }
    Session s;
    // Size grows by the bytes actually written, even on a short write, and pcWritten reports the
    // same count.
    Stmt q(s, "UPDATE sp_jobs SET size=size+?2 WHERE id=?1");
    q.bind(1, static_cast<int64_t>(p->job)).bind(2, static_cast<int64_t>(done)).exec();
    *pcWritten = done;
    if (done < cbBuf) return fail(ERROR_CANTWRITE);
    return TRUE;
}

PRT_EXTERN_C BOOL EndPagePrinter(HANDLE hPrinter) {
    auto p = with_doc(hPrinter);
    if (!p) return FALSE;
    p->in_page = false;
    return TRUE;
}

PRT_EXTERN_C BOOL EndDocPrinter(HANDLE hPrinter) {
    auto p = with_doc(hPrinter);
    if (!p) return FALSE;
    return finish(*p) ? TRUE : fail(ERROR_CANTWRITE);
}

PRT_EXTERN_C BOOL AbortPrinter(HANDLE hPrinter) {
    auto p = with_doc(hPrinter);
    if (!p) return FALSE;
    // File and row are removed without a status change, so GetJobW no longer finds the job.
    if (p->fd >= 0) {
        ::close(p->fd);
        p->fd = -1;
    }
    ::unlink(spool_path(p->job).c_str());
    Session s;
    Stmt q(s, "DELETE FROM sp_jobs WHERE id=?1");
    q.bind(1, static_cast<int64_t>(p->job)).exec();
    p->job = 0;
    p->in_page = false;
    return TRUE;
}

PRT_EXTERN_C BOOL ScheduleJob(HANDLE hPrinter, DWORD JobId) {
    auto p = printer_of(hPrinter);
    if (!p) return FALSE;
    Session s;
    // The job must belong to this handle's printer; the handle's own open job is finished as by
    // EndDocPrinter, and any other job needs nothing and succeeds.
    if (!job_by_id(s, p->printer, JobId)) return fail(ERROR_INVALID_PARAMETER);
    if (p->job == JobId) return finish(*p) ? TRUE : fail(ERROR_CANTWRITE);
    return TRUE;
}

PRT_EXTERN_C BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
    auto p = printer_of(hPrinter);
    if (!p) return FALSE;
    if (!pcbNeeded) return fail(ERROR_INVALID_PARAMETER);
    if (Level != 1 && Level != 2) return fail(ERROR_INVALID_LEVEL);
    Session s;
    auto j = job_by_id(s, p->printer, JobId);
    if (!j) return fail(ERROR_INVALID_PARAMETER);
    auto row = printer_by_id(s, p->printer);
    if (!row) return fail(ERROR_INVALID_HANDLE);
    DWORD position = position_of(s, *j);
    // PagesPrinted equals TotalPages once the printed bit is set and is 0 before.
    DWORD printed = (j->status & JOB_STATUS_PRINTED) ? j->pages : 0;
    // Level 1 returns from this branch, so the code after it serves only level 2.
    if (Level == 1) {
        return pack_out(sizeof(JOB_INFO_1W), pJob, cbBuf, pcbNeeded, [&](Pack& pk, BYTE* rec) {
            auto* i = reinterpret_cast<JOB_INFO_1W*>(rec);
            i->JobId = j->id;
            i->pPrinterName = pk.str(row->name);
            i->pMachineName = pk.str(j->machine);
            i->pUserName = pk.str(j->user);
            i->pDocument = pk.str(j->document);
            i->pDatatype = pk.str(j->datatype);
            i->pStatus = nullptr;
            i->Status = j->status;
            // Priority is fixed at 1 and no status text is given; Status carries the stored bits.
            i->Priority = 1;
            i->Position = position;
            i->TotalPages = j->pages;
            i->PagesPrinted = printed;
            i->Submitted = to_systemtime(j->submitted);
        });
    }
    return pack_out(sizeof(JOB_INFO_2W), pJob, cbBuf, pcbNeeded, [&](Pack& pk, BYTE* rec) {
        auto* i = reinterpret_cast<JOB_INFO_2W*>(rec);
        i->JobId = j->id;
        i->pPrinterName = pk.str(row->name);
        i->pMachineName = pk.str(j->machine);
        i->pUserName = pk.str(j->user);
        i->pDocument = pk.str(j->document);
        i->pNotifyName = pk.str(j->user);
        i->pDatatype = pk.str(j->datatype);
        i->pPrintProcessor = pk.str(u"winprint");
        i->pParameters = pk.str(u"");
        i->pDriverName = pk.str(row->driver);
        // The stored devmode is copied at 8-byte alignment only if devmode_ok accepts it;
        // otherwise pDevMode is null.
        i->pDevMode = devmode_ok(j->devmode)
                          ? reinterpret_cast<DEVMODEW*>(pk.bytes(j->devmode.data(), j->devmode.size(), 8))
                          : nullptr;
        i->pStatus = nullptr;
        i->pSecurityDescriptor = nullptr;
        i->Status = j->status;
        i->Priority = 1;
        i->Position = position;
        i->StartTime = 0;
        i->UntilTime = 0;
        i->TotalPages = j->pages;
        i->Size = j->size;
        i->Submitted = to_systemtime(j->submitted);
        i->Time = 0;
        i->PagesPrinted = printed;
    });
}
