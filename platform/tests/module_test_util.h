// Helpers shared by the module, resource and COM tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "rescomp.h"
#include "sandbox.h"

namespace prt::test {

// Native path of "C:\<rel>" in the current sandbox, with its folder created.
inline std::string drive_c_file(const std::string& rel) {
    std::string p = prt::sandbox::native_path("fs/c/" + rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    return p;
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Compiles the script text into out (native path); returns the compiler's error or "".
inline std::string compile_rc(const std::string& script, const std::string& out) {
    std::string rc = out + ".rc";
    write_file(rc, script);
    std::string error;
    if (!prt::rescomp::compile(rc, out, error)) return error.empty() ? "failed" : error;
    return {};
}

inline std::string testmod_so() { return std::string(PRT_BINARY_DIR) + "/bin/testmod.so"; }

// A fresh copy of the test library at C:\<rel>, so each test sees its own load and DllMain.
inline std::string copy_testmod(const std::string& rel) {
    std::string dst = drive_c_file(rel);
    std::filesystem::copy_file(testmod_so(), dst, std::filesystem::copy_options::overwrite_existing);
    return dst;
}

}  // namespace prt::test
