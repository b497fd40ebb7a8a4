/*
 * Wraps a Win32 file handle for sequential reading or writing, and adds lookups by name through
 * FindFirstFileW. CKwFile holds at most one handle, and Open closes any previous one first. With
 * no handle, reads and writes return 0, sizes return 0 and IsAtEnd reports true. Write mode
 * creates or truncates the file; any other mode opens an existing file for reading, and both let
 * other handles read meanwhile.
 */
#include "util/kwfile.h"

#include "win/files.h"
#include "win/sync.h"

namespace Kwpf {

CKwFile::~CKwFile() { Close(); }

bool CKwFile::Open(const std::u16string& path, int mode) {
    Close();
    HANDLE h;
    if (mode == kModeWrite)
        h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    else
        h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_READONLY | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // Both INVALID_HANDLE_VALUE and null count as failure, so a stored handle is never either of
    // them.
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
    handle_ = h;
    return true;
}

BOOL CKwFile::Close() {
    // Returns 0 (FALSE) when nothing is open.
    if (!handle_) return 0;
    BOOL result = CloseHandle(handle_);
    handle_ = nullptr;
    return result;
}

int CKwFile::ReadByte() {
    unsigned char b = 0;
    // Returns 0 to 255 for a byte, and -1 at end of file or on any error.
    return Read(&b, 1) == 1 ? b : -1;
}

DWORD CKwFile::Read(void* buffer, DWORD count) {
    if (!handle_ || !buffer) return 0;
    DWORD got = 0;
    // A failed read reports 0 bytes, the same as end of file.
    if (!ReadFile(handle_, buffer, count, &got, nullptr)) return 0;
    return got;
}

DWORD CKwFile::Write(const void* buffer, DWORD count) {
    if (!handle_ || (!buffer && count)) return 0;
    DWORD written = 0;
    if (!WriteFile(handle_, buffer, count, &written, nullptr)) return 0;
    return written;
}

bool CKwFile::IsAtEnd() {
    if (!handle_) return true;
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    LARGE_INTEGER size{};
    // Moving by zero from the current spot reads the position without changing it; any failure
    // counts as end.
    if (!SetFilePointerEx(handle_, zero, &position, FILE_CURRENT) || !GetFileSizeEx(handle_, &size)) return true;
    return position.QuadPart >= size.QuadPart;
}

DWORD CKwFile::GetSize() {
    if (!handle_) return 0;
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(handle_, zero, &position, FILE_CURRENT)) return 0;
    if (!SetFilePointerEx(handle_, zero, &end, FILE_END)) return 0;
    // Puts the file pointer back where the caller left it after seeking to the end to measure.
    SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN);
    // Only the low 32 bits are kept, so a 5 GiB file reports 1 GiB.
    return static_cast<DWORD>(end.QuadPart & 0xFFFFFFFF);
}

bool FindFileData(const std::u16string& path, WIN32_FIND_DATAW* data) {
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW(path.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
    // Only the first match is kept, so a wildcard path reports whichever entry the search returns
    // first.
    FindClose(h);
    if (data) *data = found;
    return true;
}

bool FileExists(const std::u16string& path) { return FindFileData(path, nullptr); }

DWORD GetFileSizeByName(const std::u16string& path) {
    WIN32_FIND_DATAW data{};
    // Gives the low 32 bits of the size, and 0 when no file matches.
    return FindFileData(path, &data) ? data.nFileSizeLow : 0;
}

bool DeleteFileByName(const std::u16string& path) {
    DeleteFileW(path.c_str());
    return true;
}

}  // namespace Kwpf
