// The file wrapper, narrow/wide text conversions and queries on files by name.
#pragma once

#include <string>

#include "win/types.h"

namespace Kwpf {

// One Win32 file handle; null when no file is open.
class CKwFile {
public:
    static constexpr int kModeRead = 0;
    static constexpr int kModeWrite = 1;

    CKwFile() = default;
    CKwFile(const CKwFile&) = delete;
    CKwFile& operator=(const CKwFile&) = delete;
    virtual ~CKwFile();
    // Mode 1 creates (or empties) the file for writing; any other mode opens an existing one to read.
    virtual bool Open(const std::u16string& path, int mode);
    virtual BOOL Close();
    virtual int ReadByte();
    virtual DWORD Read(void* buffer, DWORD count);
    virtual DWORD Write(const void* buffer, DWORD count);
    virtual bool IsAtEnd();
    virtual DWORD GetSize();

    HANDLE GetHandle() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

// Conversions stop at the first NUL of the source; a failed one gives an empty string.
std::u16string MultiByteToWideString(const std::string& text, UINT codePage);
std::string WideToMultiByteString(const std::u16string& text, UINT codePage);
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);
std::u16string AnsiToWide(const std::string& text);
std::string WideToAnsi(const std::u16string& text);
std::string AnsiToUtf8(const std::string& text);
// Allocates (new[]) a wide copy with its terminator; returns its length in characters with the
// terminator, or 0 and no buffer. The caller frees the buffer with delete[].
int MultiByteToWideAlloc(const char* text, WCHAR** out, UINT codePage);
std::string ToUpperAscii(const std::string& text);

bool FindFileData(const std::u16string& path, WIN32_FIND_DATAW* data);
bool FileExists(const std::u16string& path);
DWORD GetFileSizeByName(const std::u16string& path);
bool DeleteFileByName(const std::u16string& path);

}  // namespace Kwpf
