// File handles and file-system calls over POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/handles.h"
#include "common/internal.h"
#include "common/paths.h"
#include "files/files_internal.h"
#include "win/files.h"

namespace prt::files {
namespace {

// Backs each file handle; the destructor runs when the last shared reference is released, closing
// the descriptor and, when delete_on_close is set, unlinking the stored path.
struct FileObject : HandleObject {
    // Stays -1 until a descriptor is opened; the destructor closes only non-negative values.
    int fd = -1;
    // Native path, used for mapping errors, for the unlink on close and for reading the
    // creation-time attribute.
    std::string path;
    // Bit 2 (kCanSetAttributes) gates SetFileTime; folder handles carry only that bit.
    DWORD access = 0;  // what the handle may do: bit 0 read, bit 1 write
    // Set from FILE_FLAG_DELETE_ON_CLOSE, and forced on when a file this call just created cannot
    // be registered as a handle.
    bool delete_on_close = false;
    // Also held by seek and SetEndOfFile; FlushFileBuffers and the size and time queries do not
    // take it.
    std::mutex lock;   // keeps the seek and the transfer of one call together
    ~FileObject() override {
        if (fd >= 0) close(fd);
        if (delete_on_close) unlink(path.c_str());
    }
};

// Bits stored in FileObject::access, derived from the Windows access mask in CreateFileW.
constexpr DWORD kCanRead = 1;
constexpr DWORD kCanWrite = 2;
constexpr DWORD kCanSetAttributes = 4;

// Null and INVALID_HANDLE_VALUE are refused here with ERROR_INVALID_HANDLE; every other value is
// looked up in the handle table as a kFile object.
std::shared_ptr<FileObject> get_file(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return handle_get_as<FileObject>(h, kFile);
}

}  // namespace

// Uses stat, so a symbolic link to a folder counts as a folder.
bool is_dir(const std::string& native) {
    struct stat st {};
    return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& native) {
    struct stat st {};
    return stat(native.c_str(), &st) == 0;
}

// Examples: "/a/b" gives "/a", "/a" gives "/", "name" gives ".", and "/a/" gives "/a".
std::string parent_of(const std::string& native) {
    size_t slash = native.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return native.substr(0, slash);
}

// What the original reports for a name that does not exist: a missing folder on the
// way is ERROR_PATH_NOT_FOUND, a missing last component ERROR_FILE_NOT_FOUND.
DWORD not_found(const std::string& native) {
    return is_dir(parent_of(native)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// The path is consulted only for ENOENT, to choose between the two not-found codes; any errno not
// listed becomes ERROR_ACCESS_DENIED.
DWORD from_errno(int e, const std::string& native) {
    switch (e) {
    case ENOENT: return not_found(native);
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY: return ERROR_ACCESS_DENIED;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_ACCESS_DENIED;
    }
}

// Maps a path for a call, setting the last error when it cannot be mapped.
bool map_for_call(LPCWSTR path, std::string& native) {
    // A null path fails with ERROR_PATH_NOT_FOUND without parsing.
    if (!path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    WinPath p;
    // Stays the reported error when parse fails without setting its own code.
    DWORD err = ERROR_PATH_NOT_FOUND;
    if (!parse(path, p, &err)) {
        SetLastError(err);
        return false;
    }
    native = to_native(p);
    return true;
}

// FILETIME counts 100-ns ticks from 1601, 11644473600 seconds before 1970; a tv_sec of 0 gives
// 116444736000000000 ticks.
FILETIME to_filetime(const struct timespec& ts) {
    int64_t secs = static_cast<int64_t>(ts.tv_sec) + 11644473600LL;
    // Times earlier than 1601 clamp to 0; tv_nsec keeps only whole 100-ns ticks.
    uint64_t v = secs < 0 ? 0 : static_cast<uint64_t>(secs) * 10000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 100;
    // Splits the tick count into low and high 32-bit halves.
    return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

struct timespec from_filetime(const FILETIME& ft) {
    uint64_t v = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    struct timespec ts {};
    // Values below the 1601-to-1970 offset give a negative tv_sec.
    ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(v / 10000000ULL) - 11644473600LL);
    // The remainder of ticks becomes nanoseconds, in steps of 100.
    ts.tv_nsec = static_cast<long>((v % 10000000ULL) * 100);
    return ts;
}

namespace {
// Linux keeps no settable birth time: the creation time lives in an extended attribute.
const char k_btime_attr[] = "user.prt.btime";
}  // namespace

// Reads eight little-endian bytes from the attribute, through the descriptor when one is open and
// through the path otherwise; a missing attribute, an unsupported file system or any other length
// falls back to the last-write time.
FILETIME creation_time(int fd, const std::string& native, const struct stat& st) {
    unsigned char b[8];
    ssize_t n = fd >= 0 ? fgetxattr(fd, k_btime_attr, b, sizeof b) : getxattr(native.c_str(), k_btime_attr, b, sizeof b);
    if (n != static_cast<ssize_t>(sizeof b)) return to_filetime(st.st_mtim);
    FILETIME ft;
    // The fourth byte of each half is widened to DWORD before the 24-bit shift so the shift cannot
    // overflow a signed int; the byte order matches the writer in SetFileTime.
    ft.dwLowDateTime = static_cast<DWORD>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<DWORD>(b[3]) << 24));
    ft.dwHighDateTime = static_cast<DWORD>(b[4] | (b[5] << 8) | (b[6] << 16) | (static_cast<DWORD>(b[7]) << 24));
    return ft;
}

// Read-only is the absence of the owner's write permission.
DWORD attributes_of(const struct stat& st) {
    // Non-folders always report ARCHIVE; DIRECTORY, ARCHIVE and READONLY are the only bits this
    // ever returns.
    DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    return a;
}

// Also false when the path cannot be stat'ed.
bool read_only(const std::string& native) {
    struct stat st {};
    return stat(native.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
}

// Opens the source first, so a missing source is reported before any check on the destination; on
// any failure after the destination is opened, the destination is unlinked, even one that existed
// before and was truncated.
bool copy_contents(const std::string& from, const std::string& to, bool fail_if_exists) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        SetLastError(from_errno(errno, from));
        return false;
    }
    struct stat st {};
    fstat(in, &st);
    if (S_ISDIR(st.st_mode)) {
        close(in);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // An existing target is refused when fail_if_exists is set, and also when it is a folder or
    // read-only.
    if (exists(to)) {
        if (fail_if_exists) {
            close(in);
            SetLastError(ERROR_FILE_EXISTS);
            return false;
        }
        if (is_dir(to) || read_only(to)) {
            close(in);
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
    }
    // Created with 0666 subject to the umask; the final mode comes from the fchmod below.
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        DWORD e = from_errno(errno, to);
        close(in);
        // A not-found error on the destination means its folder is missing, so it is reported as a
        // path error.
        SetLastError(e == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : e);
        return false;
    }
    // Copies through a 64 KiB stack buffer.
    char buf[65536];
    bool ok = true;
    DWORD err = 0;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        // Interrupted reads and writes are retried rather than treated as failures.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { ok = false; err = from_errno(errno, from); break; }
        if (n == 0) break;
        // Short writes are resumed until the whole chunk is out.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            // This break leaves only the write loop; the check after it leaves the read loop.
            if (w < 0) { ok = false; err = from_errno(errno, to); break; }
            done += w;
        }
        if (!ok) break;
    }
    // The copy keeps the source's times and read-only state, as the original does.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    // Times are set on the open descriptor before it is closed; the results of futimens and fchmod
    // are not checked.
    futimens(out, times);
    // 07777 copies the permission, setuid, setgid and sticky bits, so a read-only source yields a
    // read-only copy.
    fchmod(out, st.st_mode & 07777);
    // A close error counts only when nothing failed before, so the first error is the one
    // reported.
    if (close(out) != 0 && ok) { ok = false; err = from_errno(errno, to); }
    close(in);
    if (!ok) {
        unlink(to.c_str());
        SetLastError(err);
        return false;
    }
    return true;
}

}  // namespace prt::files

using namespace prt::files;

// Share mode, security attributes and the template handle are ignored; the call maps the path,
// checks the disposition, turns the access mask into kCan bits, handles existing folders apart,
// then opens the file and registers it as a kFile handle.
PRT_EXTERN_C HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                                LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                                DWORD dwFlagsAndAttributes, HANDLE /*hTemplateFile*/) {
    std::string native;
    if (!map_for_call(lpFileName, native)) return INVALID_HANDLE_VALUE;
    // Relies on the five dispositions, CREATE_NEW through TRUNCATE_EXISTING, being consecutive
    // values.
    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DWORD access = 0;
    // GENERIC_ALL grants all three bits, and FILE_APPEND_DATA counts as write access.
    if (dwDesiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) access |= kCanRead;
    if (dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) access |= kCanWrite;
    // GENERIC_WRITE also grants setting times and attributes; GENERIC_READ does not.
    if (dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_ATTRIBUTES)) access |= kCanSetAttributes;
    // Truncating needs write access.
    if (dwCreationDisposition == TRUNCATE_EXISTING && !(access & kCanWrite)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    struct stat st {};
    // stat follows symbolic links; existed also decides whether ERROR_ALREADY_EXISTS is reported
    // at the end.
    bool existed = stat(native.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) {
        // Folders open only for their attributes and times, and only with backup semantics.
        if (!(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || (access & kCanWrite) ||
            dwCreationDisposition == CREATE_NEW || dwCreationDisposition == CREATE_ALWAYS ||
            dwCreationDisposition == TRUNCATE_EXISTING) {
            // CREATE_NEW on an existing folder reports ERROR_FILE_EXISTS; every other refusal is
            // ERROR_ACCESS_DENIED.
            SetLastError(dwCreationDisposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            SetLastError(from_errno(errno, native));
            return INVALID_HANDLE_VALUE;
        }
        auto obj = std::make_shared<FileObject>();
        obj->fd = fd;
        obj->path = native;
        // Only the attribute bit survives, so reads, writes, flushes and SetEndOfFile on a folder
        // handle fail with ERROR_ACCESS_DENIED, while SetFileTime works when it was requested.
        obj->access = access & kCanSetAttributes;
        HANDLE h = prt::handle_new(prt::kFile, obj);
        if (!h) return INVALID_HANDLE_VALUE;
        // OPEN_ALWAYS on an existing folder reports ERROR_ALREADY_EXISTS; OPEN_EXISTING clears the
        // last error.
        SetLastError(dwCreationDisposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return h;
    }
    if (existed && dwCreationDisposition == CREATE_NEW) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
    // The permission bits stand for the read-only attribute, also for a process that could
    // write anyway (root).
    if (existed && (access & kCanWrite || dwCreationDisposition == CREATE_ALWAYS) && !(st.st_mode & S_IWUSR)) {
        // CREATE_ALWAYS is refused on a read-only file even without write access, since it would
        // truncate it.
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    int flags = O_CLOEXEC;
    // Read access or none opens O_RDONLY, so a handle asked only for attributes still gets a
    // readable descriptor.
    if ((access & kCanRead) && (access & kCanWrite)) flags |= O_RDWR;
    else if (access & kCanWrite) flags |= O_WRONLY;
    else flags |= O_RDONLY;
    // Appending is forced only when FILE_APPEND_DATA is the sole write right; with FILE_WRITE_DATA
    // as well, writes go to the current position.
    if ((dwDesiredAccess & FILE_APPEND_DATA) && !(dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)))
        flags |= O_APPEND;
    // New files asked to be read-only are created 0444; both modes are reduced by the umask.
    mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    int fd = -1;
    bool created = false;
    switch (dwCreationDisposition) {
    case CREATE_NEW:
        // O_EXCL also catches a file that appeared after the stat above.
        fd = open(native.c_str(), flags | O_CREAT | O_EXCL, mode);
        created = fd >= 0;
        break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
        // An exclusive create first tells whether this call made the file; on EEXIST the file is
        // reopened without O_CREAT, truncated only for CREATE_ALWAYS, and a file removed between
        // the two opens fails with a not-found error.
        fd = open(native.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            created = true;
        } else if (errno == EEXIST) {
            // Marks the file as pre-existing so ERROR_ALREADY_EXISTS is reported.
            existed = true;
            fd = open(native.c_str(), flags | (dwCreationDisposition == CREATE_ALWAYS ? O_TRUNC : 0));
        }
        break;
    case OPEN_EXISTING:
        fd = open(native.c_str(), flags);
        break;
    case TRUNCATE_EXISTING:
        fd = open(native.c_str(), flags | O_TRUNC);
        break;
    }
    if (fd < 0) {
        // errno still holds the failure of the last open tried.
        DWORD e = from_errno(errno, native);
        // A missing folder on the way when creating is a path error.
        if (e == ERROR_FILE_NOT_FOUND && (dwCreationDisposition == CREATE_NEW || dwCreationDisposition == CREATE_ALWAYS ||
                                          dwCreationDisposition == OPEN_ALWAYS))
            e = ERROR_PATH_NOT_FOUND;
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    // An existing file overwritten by CREATE_ALWAYS receives the read-only attribute here; a new
    // file got it from the open mode. The fchmod result is not checked.
    if (dwCreationDisposition == CREATE_ALWAYS && existed && (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY))
        fchmod(fd, 0444);

    auto obj = std::make_shared<FileObject>();
    obj->fd = fd;
    obj->path = native;
    obj->access = access;
    // The file is unlinked when the object is destroyed, not when CloseHandle alone runs.
    obj->delete_on_close = (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    HANDLE h = prt::handle_new(prt::kFile, obj);
    if (!h) {
        // obj is the last reference here, so its destructor closes the descriptor and removes a
        // file this call created; a file that already existed is kept.
        if (created) obj->delete_on_close = true;
        return INVALID_HANDLE_VALUE;
    }
    // ERROR_ALREADY_EXISTS is set only for CREATE_ALWAYS or OPEN_ALWAYS over an existing file;
    // every other success clears the last error.
    bool reopened = existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
    SetLastError(reopened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// Synchronous handles take the OVERLAPPED offset as the position of this one transfer.
static bool seek_to_overlapped(int fd, const OVERLAPPED* ov) {
    // Without an OVERLAPPED the transfer starts at the current position.
    if (!ov) return true;
    // The offset joins the two halves: OffsetHigh 1 and Offset 0 give 4294967296.
    off_t at = static_cast<off_t>((static_cast<uint64_t>(ov->OffsetHigh) << 32) | ov->Offset);
    // The move persists: after the transfer the file position sits past the bytes moved.
    if (lseek(fd, at, SEEK_SET) < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// Reads until the request is filled or end of file is reached, under the handle's lock so the
// offset seek and the reads of one call are not interleaved with another call on the same handle.
PRT_EXTERN_C BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                           LPOVERLAPPED lpOverlapped) {
    // Cleared first so every early failure reports zero bytes.
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    auto f = get_file(hFile);
    if (!f) return FALSE;
    // A null count is allowed only together with an OVERLAPPED.
    if ((!lpBuffer && nNumberOfBytesToRead) || (!lpNumberOfBytesRead && !lpOverlapped)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!(f->access & kCanRead)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(f->lock);
    if (!seek_to_overlapped(f->fd, lpOverlapped)) return FALSE;
    DWORD done = 0;
    auto* p = static_cast<char*>(lpBuffer);
    while (done < nNumberOfBytesToRead) {
        ssize_t n = read(f->fd, p + done, nNumberOfBytesToRead - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Reading a folder descriptor reports ERROR_INVALID_FUNCTION; bytes already read are
            // still reported.
            SetLastError(errno == EISDIR ? ERROR_INVALID_FUNCTION : from_errno(errno, f->path));
            if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
            return FALSE;
        }
        // End of file stops early and still succeeds with a short count.
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    // InternalHigh receives the count for callers that passed an OVERLAPPED.
    if (lpOverlapped) lpOverlapped->InternalHigh = done;
    // Only a positioned read gets this error; a plain read at end of file returns TRUE with zero
    // bytes.
    if (lpOverlapped && done == 0 && nNumberOfBytesToRead > 0) {
        // Reading at an offset past the end is reported, as the original does.
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    return TRUE;
}

// Writes the whole buffer under the handle's lock, retrying short writes; a partial count is
// reported on failure.
PRT_EXTERN_C BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                            LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    auto f = get_file(hFile);
    if (!f) return FALSE;
    if ((!lpBuffer && nNumberOfBytesToWrite) || (!lpNumberOfBytesWritten && !lpOverlapped)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!(f->access & kCanWrite)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(f->lock);
    // On a descriptor opened with O_APPEND, POSIX places every write at the end, whatever the
    // OVERLAPPED offset.
    if (!seek_to_overlapped(f->fd, lpOverlapped)) return FALSE;
    DWORD done = 0;
    const auto* p = static_cast<const char*>(lpBuffer);
    while (done < nNumberOfBytesToWrite) {
        ssize_t n = write(f->fd, p + done, nNumberOfBytesToWrite - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns zero bytes is reported as ERROR_DISK_FULL.
        if (n <= 0) {
            SetLastError(n == 0 ? ERROR_DISK_FULL : from_errno(errno, f->path));
            if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    if (lpOverlapped) lpOverlapped->InternalHigh = done;
    return TRUE;
}

// Needs write access, so folder and read-only handles fail; it does not take the handle's lock.
PRT_EXTERN_C BOOL FlushFileBuffers(HANDLE hFile) {
    auto f = get_file(hFile);
    if (!f) return FALSE;
    if (!(f->access & kCanWrite)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (fsync(f->fd) != 0) {
        SetLastError(from_errno(errno, f->path));
        return FALSE;
    }
    return TRUE;
}

namespace {

// Computes the absolute target itself to check its range, then moves with SEEK_SET; an unknown
// method fails with ERROR_INVALID_PARAMETER.
bool seek(const std::shared_ptr<FileObject>& f, int64_t distance, DWORD method, int64_t& result) {
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard<std::mutex> g(f->lock);
    int64_t base = 0;
    // A failing lseek returns -1, which the range check below reports as ERROR_NEGATIVE_SEEK.
    if (whence == SEEK_CUR) base = lseek(f->fd, 0, SEEK_CUR);
    if (whence == SEEK_END) {
        struct stat st {};
        fstat(f->fd, &st);
        base = st.st_size;
    }
    // Example: base 10 with distance -11 would land at -1 and is refused; the last test stops base
    // plus distance from overflowing.
    if (base < 0 || (distance < 0 && base + distance < 0) || (distance > 0 && base > INT64_MAX - distance)) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    // Positions past the end are allowed; the file grows only when written there.
    off_t r = lseek(f->fd, static_cast<off_t>(base + distance), SEEK_SET);
    if (r < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    result = r;
    return true;
}

}  // namespace

// Returns the low 32 bits of the new position, writing the high bits back through
// lpDistanceToMoveHigh when given.
PRT_EXTERN_C DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    auto f = get_file(hFile);
    if (!f) return INVALID_SET_FILE_POINTER;
    int64_t distance = lDistanceToMove;
    // With a high word the 64-bit distance is high shifted left 32 ORed with the unsigned low
    // word: high -1 and low -5 give -5; without it the low word alone is sign-extended.
    if (lpDistanceToMoveHigh)
        distance = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                        static_cast<uint32_t>(lDistanceToMove));
    int64_t pos = 0;
    if (!seek(f, distance, dwMoveMethod, pos)) return INVALID_SET_FILE_POINTER;
    // 0xFFFFFFFF is the failure value, so without a high word positions from it upward are
    // refused; the pointer has already moved when this happens.
    if (!lpDistanceToMoveHigh && pos > 0xFFFFFFFELL) {
        // The position does not fit the single word the caller can receive.
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(pos) >> 32);
    SetLastError(ERROR_SUCCESS);  // lets the caller tell a real 0xFFFFFFFF position from a failure
    return static_cast<DWORD>(static_cast<uint64_t>(pos) & 0xFFFFFFFFu);
}

// A null lpNewFilePointer is allowed; the pointer still moves.
PRT_EXTERN_C BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER* lpNewFilePointer,
                                   DWORD dwMoveMethod) {
    auto f = get_file(hFile);
    if (!f) return FALSE;
    int64_t pos = 0;
    if (!seek(f, liDistanceToMove.QuadPart, dwMoveMethod, pos)) return FALSE;
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = pos;
    return TRUE;
}

// Cuts or extends the file to the current position, holding the lock so another call cannot move
// the position between reading it and truncating; ftruncate fills any extension with zero bytes.
PRT_EXTERN_C BOOL SetEndOfFile(HANDLE hFile) {
    auto f = get_file(hFile);
    if (!f) return FALSE;
    if (!(f->access & kCanWrite)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(f->lock);
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(f->fd, pos) != 0) {
        SetLastError(from_errno(errno, f->path));
        return FALSE;
    }
    return TRUE;
}

// Folders report size 0; the last error is cleared on success so a low word of 0xFFFFFFFF can be
// told from a failure, and without lpFileSizeHigh the high half is dropped.
PRT_EXTERN_C DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    auto f = get_file(hFile);
    if (!f) return INVALID_FILE_SIZE;
    struct stat st {};
    if (fstat(f->fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

// Folders report size 0; a null output fails with ERROR_INVALID_PARAMETER.
PRT_EXTERN_C BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize) {
    auto f = get_file(hFile);
    if (!f) return FALSE;
    if (!lpFileSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st {};
    if (fstat(f->fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    lpFileSize->QuadPart = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    return TRUE;
}

// Null outputs are skipped; the creation time comes from the extended attribute, falling back to
// the last-write time.
PRT_EXTERN_C BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                              LPFILETIME lpLastWriteTime) {
    auto f = get_file(hFile);
    if (!f) return FALSE;
    struct stat st {};
    if (fstat(f->fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpCreationTime) *lpCreationTime = creation_time(f->fd, f->path, st);
    if (lpLastAccessTime) *lpLastAccessTime = to_filetime(st.st_atim);
    if (lpLastWriteTime) *lpLastWriteTime = to_filetime(st.st_mtim);
    return TRUE;
}

// Needs the kCanSetAttributes bit, which folder handles can hold; the access and write times are
// set first, and the creation time is stored only if that succeeded.
PRT_EXTERN_C BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                              const FILETIME* lpLastWriteTime) {
    auto f = get_file(hFile);
    if (!f) return FALSE;
    if (!(f->access & kCanSetAttributes)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A null time, zero or all ones leaves that time unchanged.
    auto pick = [](const FILETIME* ft) {
        struct timespec ts {};
        // UTIME_OMIT makes futimens leave that time as it is.
        ts.tv_nsec = UTIME_OMIT;
        if (!ft || (ft->dwLowDateTime == 0 && ft->dwHighDateTime == 0) ||
            (ft->dwLowDateTime == 0xFFFFFFFFu && ft->dwHighDateTime == 0xFFFFFFFFu))
            return ts;
        return from_filetime(*ft);
    };
    // futimens takes the access time first, then the modification time.
    struct timespec times[2] = {pick(lpLastAccessTime), pick(lpLastWriteTime)};
    if (futimens(f->fd, times) != 0) {
        SetLastError(from_errno(errno, f->path));
        return FALSE;
    }
    // pick serves here only to decide whether a creation time was given; the raw FILETIME halves
    // are stored, so a later read returns exactly the value set.
    struct timespec created = pick(lpCreationTime);
    if (created.tv_nsec != UTIME_OMIT) {
        unsigned char b[8];
        // Little-endian byte order, matching the reader in creation_time.
        for (int i = 0; i < 4; ++i) {
            b[i] = static_cast<unsigned char>(lpCreationTime->dwLowDateTime >> (8 * i));
            b[4 + i] = static_cast<unsigned char>(lpCreationTime->dwHighDateTime >> (8 * i));
        }
        // A file system without user attributes keeps the last-write time as creation time.
        fsetxattr(f->fd, k_btime_attr, b, sizeof b, 0);
    }
    return TRUE;
}

// Follows symbolic links; a failure returns INVALID_FILE_ATTRIBUTES with the mapped error set.
PRT_EXTERN_C DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    std::string native;
    if (!map_for_call(lpFileName, native)) return INVALID_FILE_ATTRIBUTES;
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) {
        SetLastError(from_errno(errno, native));
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributes_of(st);
}

PRT_EXTERN_C BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
    // The info level is checked before the path, so a bad level is reported even for a bad path.
    if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string native;
    if (!map_for_call(lpFileName, native)) return FALSE;
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) {
        SetLastError(from_errno(errno, native));
        return FALSE;
    }
    auto* d = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
    d->dwFileAttributes = attributes_of(st);
    // A descriptor of -1 makes creation_time read the attribute through the path.
    d->ftCreationTime = creation_time(-1, native, st);
    d->ftLastAccessTime = to_filetime(st.st_atim);
    d->ftLastWriteTime = to_filetime(st.st_mtim);
    // Folders report size 0, as in GetFileSize.
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    return TRUE;
}

PRT_EXTERN_C BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
    std::string native;
    if (!map_for_call(lpFileName, native)) return FALSE;
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) {
        SetLastError(from_errno(errno, native));
        return FALSE;
    }
    // Only the read-only attribute has a native form; the others are accepted.
    mode_t mode = st.st_mode & 07777;
    // Setting read-only clears all three write bits, while clearing it restores only the owner's:
    // 0664 becomes 0444, then 0644.
    if (dwFileAttributes & FILE_ATTRIBUTE_READONLY) mode &= ~static_cast<mode_t>(0222);
    else mode |= S_IWUSR;
    // chmod runs only when the mode actually changes.
    if (mode != (st.st_mode & 07777) && chmod(native.c_str(), mode) != 0) {
        SetLastError(from_errno(errno, native));
        return FALSE;
    }
    return TRUE;
}

// Uses lstat so a symbolic link is removed itself, never its target; folders and files lacking
// owner write permission fail with ERROR_ACCESS_DENIED.
PRT_EXTERN_C BOOL DeleteFileW(LPCWSTR lpFileName) {
    std::string native;
    if (!map_for_call(lpFileName, native)) return FALSE;
    struct stat st {};
    if (lstat(native.c_str(), &st) != 0) {
        SetLastError(from_errno(errno, native));
        return FALSE;
    }
    // Symbolic links are exempt from the read-only test because their own permission bits do not
    // carry that attribute.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(native.c_str()) != 0) {
        SetLastError(from_errno(errno, native));
        return FALSE;
    }
    return TRUE;
}

// Renames within a file system; across devices it copies and then removes the source when
// MOVEFILE_COPY_ALLOWED is given and the source is not a folder.
PRT_EXTERN_C BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    std::string from, to;
    if (!map_for_call(lpExistingFileName, from)) return FALSE;
    // A null target fails with ERROR_INVALID_PARAMETER.
    if (!lpNewFileName) {
        // A null target deletes, which the original does only at the next restart.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!map_for_call(lpNewFileName, to)) return FALSE;
    struct stat sst {};
    if (lstat(from.c_str(), &sst) != 0) {
        SetLastError(from_errno(errno, from));
        return FALSE;
    }
    struct stat dst {};
    // lstat, so a symbolic link as target is judged as the link itself.
    bool target = lstat(to.c_str(), &dst) == 0;
    // The same file under another spelling is a rename of its case.
    bool same = target && sst.st_ino == dst.st_ino && sst.st_dev == dst.st_dev;
    if (target && !same) {
        if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
            // Without MOVEFILE_REPLACE_EXISTING an existing other file blocks the move.
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        // Replacing is refused when either side is a folder or the target is read-only.
        if (S_ISDIR(dst.st_mode) || S_ISDIR(sst.st_mode) || !(dst.st_mode & S_IWUSR)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    if (same) {
        // Both names lead to one file: at most the spelling of its name changes.
        WinPath wp;
        // Parses the caller's target again to take its last component as the new name.
        parse(lpNewFileName, wp);
        if (wp.parts.empty()) return TRUE;
        // Keeps the mapped parent folder and appends that last component, so a rename that changes
        // only letter case still reaches rename.
        to = parent_of(to) + "/" + prt::to_utf8(wp.parts.back());
        // When the name is already spelled the same, nothing needs to change.
        if (to == from) return TRUE;
    }
    if (rename(from.c_str(), to.c_str()) == 0) return TRUE;
    int e = errno;
    if (e == EXDEV) {
        if (!(dwFlags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(sst.st_mode)) {
            SetLastError(ERROR_NOT_SAME_DEVICE);
            return FALSE;
        }
        // The destination is overwritten without checking MOVEFILE_REPLACE_EXISTING again; a
        // failed copy keeps the source.
        if (!copy_contents(from, to, false)) return FALSE;
        unlink(from.c_str());
        return TRUE;
    }
    DWORD err = from_errno(e, to);
    // A not-found error here means the target's folder is missing, reported as a path error.
    if (err == ERROR_FILE_NOT_FOUND) err = ERROR_PATH_NOT_FOUND;
    SetLastError(err);
    return FALSE;
}

// Always allows copying across devices but never replaces an existing target.
PRT_EXTERN_C BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

PRT_EXTERN_C BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    std::string from, to;
    if (!map_for_call(lpExistingFileName, from) || !map_for_call(lpNewFileName, to)) return FALSE;
    // Copying a file onto itself is refused before copy_contents would truncate the source:
    // ERROR_FILE_EXISTS when failing on existing targets, otherwise ERROR_SHARING_VIOLATION.
    if (from == to && exists(from)) {
        SetLastError(bFailIfExists ? ERROR_FILE_EXISTS : ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    return copy_contents(from, to, bFailIfExists != 0) ? TRUE : FALSE;
}

PRT_EXTERN_C BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/) {
    std::string native;
    if (!map_for_call(lpPathName, native)) return FALSE;
    // The 0777 mode is reduced by the umask.
    if (mkdir(native.c_str(), 0777) != 0) {
        int e = errno;
        // EEXIST reports ERROR_ALREADY_EXISTS even when a file holds the name; ENOENT always means
        // a missing parent, so ERROR_PATH_NOT_FOUND.
        SetLastError(e == EEXIST ? ERROR_ALREADY_EXISTS : e == ENOENT ? ERROR_PATH_NOT_FOUND : from_errno(e, native));
        return FALSE;
    }
    return TRUE;
}

PRT_EXTERN_C BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
    std::string native;
    if (!map_for_call(lpPathName, native)) return FALSE;
    struct stat st {};
    // lstat, so a symbolic link to a folder fails with ERROR_DIRECTORY instead of removing
    // anything.
    if (lstat(native.c_str(), &st) != 0) {
        SetLastError(from_errno(errno, native));
        return FALSE;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    if (rmdir(native.c_str()) != 0) {
        // A folder that still has entries maps to ERROR_DIR_NOT_EMPTY through from_errno.
        SetLastError(from_errno(errno, native));
        return FALSE;
    }
    return TRUE;
}
