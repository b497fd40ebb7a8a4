// Windows path strings as settings and callers hand them over: full-path resolution,
// the mapping to native paths and the fixed-buffer path helpers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sandbox.h"
#include "win/files.h"

namespace {

void ensure_sandbox() {
    static const std::string* dir = [] {
        auto* d = new std::string(prt::sandbox::make_temp());
        std::atexit([] { prt::sandbox::remove_temp(*dir); });
        return d;
    }();
    (void)dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ensure_sandbox();
    // Two UTF-16 strings split at the first NUL code unit.
    std::u16string all;
    for (size_t i = 0; i + 1 < size; i += 2) all += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    size_t cut = all.find(u'\0');
    std::u16string a = all.substr(0, cut);
    std::u16string b = cut == std::u16string::npos ? std::u16string() : all.substr(cut + 1);
    b = b.substr(0, b.find(u'\0'));

    WCHAR full[MAX_PATH];
    LPWSTR part = nullptr;
    GetFullPathNameW(a.c_str(), MAX_PATH, full, &part);
    GetFileAttributesW(a.c_str());
    PathFileExistsW(a.c_str());
    PathFindFileNameW(a.c_str());

    // The helpers work on MAX_PATH buffers holding a string shorter than MAX_PATH.
    WCHAR buf[MAX_PATH];
    size_t n = std::min<size_t>(a.size(), MAX_PATH - 1);
    std::memcpy(buf, a.data(), n * sizeof(WCHAR));
    buf[n] = 0;
    PathRemoveFileSpecW(buf);
    std::memcpy(buf, a.data(), n * sizeof(WCHAR));
    buf[n] = 0;
    PathAppendW(buf, b.c_str());
    WCHAR dest[MAX_PATH];
    PathCombineW(dest, a.c_str(), b.c_str());
    ExpandEnvironmentStringsW(a.c_str(), dest, MAX_PATH);
    return 0;
}
