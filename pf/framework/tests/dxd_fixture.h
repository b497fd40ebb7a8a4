// Shared helpers of the description tests: a fresh sandbox with files on drive C: and a
// plain-text dump of a parse tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "description/dxdtree.h"
#include "sandbox.h"
#include "util/kwfile.h"

namespace dxdtest {

// Writes bytes to C:\<rel> (rel uses "\\"), returning the Windows path.
inline std::u16string WriteSandboxFile(const std::string& rel, const std::string& bytes) {
    std::string native = rel;
    for (char& c : native)
        if (c == '\\') c = '/';
    std::filesystem::path p = prt::sandbox::native_path("fs/c/" + native);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return u"C:\\" + Kwpf::Utf8ToWide(rel);
}

inline std::string ReadSandboxFile(const std::string& rel) {
    std::string native = rel;
    for (char& c : native)
        if (c == '\\') c = '/';
    std::ifstream in(prt::sandbox::native_path("fs/c/" + native), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else out.push_back(c);
    }
    return out;
}

// One line per entry: two blanks per level, keyword, one blank, value.
inline void DumpRun(const Kwpf::CParseNode* first, int level, std::string* out) {
    for (const Kwpf::CParseNode* n = first ? first->GetNext() : nullptr; n; n = n->GetNext()) {
        *out += std::string(level * 2, ' ') + n->GetKeyword() + " " + Escape(n->GetValue()) + "\n";
        if (n->GetFirstChild()) DumpRun(n->GetFirstChild(), level + 1, out);
    }
}

inline std::string Dump(const Kwpf::CDxdTree& tree) {
    std::string out;
    DumpRun(tree.GetRoot(), 0, &out);
    return out;
}

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }
    std::string dir_;
};

}  // namespace dxdtest
