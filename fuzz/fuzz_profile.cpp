// INI files as the private-profile calls read and rewrite them: any bytes, ANSI or UTF-16LE.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sandbox.h"
#include "win/profile.h"

namespace {

const std::string& sandbox_dir() {
    // Kept for the whole run (never destroyed) so the exit handler can still remove it.
    static const std::string* dir = [] {
        auto* d = new std::string(prt::sandbox::make_temp());
        std::atexit([] { prt::sandbox::remove_temp(sandbox_dir()); });
        return d;
    }();
    return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = sandbox_dir() + "/fs/c/Windows/fuzz.ini";
    // The last byte picks the ANSI code page: single-byte 1252 or double-byte 932.
    static bool dbcs = false;
    bool want = size > 0 && (data[size - 1] & 1);
    if (want != dbcs) {
        prt::sandbox::profile_set("system", "ACP", want ? "932" : "1252");
        dbcs = want;
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const char16_t* file = u"fuzz.ini";
    WCHAR small[3], big[512];
    char abuf[7];
    GetPrivateProfileStringW(nullptr, nullptr, u"", big, 512, file);
    GetPrivateProfileStringW(nullptr, nullptr, u"", small, 3, file);
    // The first section name found drives the other reads.
    std::u16string section = big;
    GetPrivateProfileStringW(section.c_str(), nullptr, u"", big, 512, file);
    std::u16string key = big;
    GetPrivateProfileStringW(section.c_str(), key.c_str(), u"d ", small, 3, file);
    GetPrivateProfileStringA("a", "b", "c", abuf, sizeof abuf, "fuzz.ini");
    GetPrivateProfileSectionW(section.c_str(), small, 3, file);
    GetPrivateProfileSectionW(section.c_str(), big, 512, file);
    GetPrivateProfileSectionA("a", abuf, sizeof abuf, "fuzz.ini");
    GetPrivateProfileSectionNamesW(small, 3, file);
    GetPrivateProfileIntW(section.c_str(), key.c_str(), 5, file);
    BYTE st[4];
    GetPrivateProfileStructW(section.c_str(), key.c_str(), st, sizeof st, file);
    WritePrivateProfileStringW(section.c_str(), u"new", u"v", file);
    WritePrivateProfileStringW(section.c_str(), key.c_str(), nullptr, file);
    WritePrivateProfileSectionW(u"other", u"x=1\0y=2\0", file);
    WritePrivateProfileStringW(section.c_str(), nullptr, nullptr, file);
    GetPrivateProfileStringW(u"other", u"y", u"", big, 512, file);
    return 0;
}
