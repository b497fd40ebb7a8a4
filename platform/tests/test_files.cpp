#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/internal.h"
#include "common/paths.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }
    std::string c(const std::string& rel) { return dir_ + "/fs/c/" + rel; }
    void touch(const std::string& native, const std::string& text = "x") {
        fs::create_directories(fs::path(native).parent_path());
        std::ofstream(native, std::ios::binary) << text;
    }
    std::string dir_;
};

struct MapCase {
    const char16_t* win;
    const char* native;  // relative to the sandbox when it does not start with '/'; empty: refused
};

TEST_F(FilesTest, MapPathTable) {
    fs::create_directories(c("Program Files/Vendor"));
    touch(c("Program Files/Vendor/MixedCase.Ini"));
    const MapCase cases[] = {
        {u"C:\\", "fs/c/"},
        {u"c:/", "fs/c/"},
        {u"D:\\data\\x.txt", "fs/d/data/x.txt"},
        {u"C:\\program files\\VENDOR\\mixedcase.ini", "fs/c/Program Files/Vendor/MixedCase.Ini"},
        {u"C:/PROGRAM FILES/vendor/missing/Deeper.TXT", "fs/c/Program Files/Vendor/missing/Deeper.TXT"},
        {u"C:\\a\\.\\b\\..\\c", "fs/c/a/c"},
        {u"C:\\..\\..\\etc\\passwd", "fs/c/etc/passwd"},
        {u"C:\\a\\..\\..\\..\\b", "fs/c/b"},
        {u"C:\\a\\\\b\\", "fs/c/a/b"},
        {u"Z:\\", "/"},
        {u"Z:\\tmp\\..\\..\\usr", "/usr"},
        {u"Z:/etc/hostname", "/etc/hostname"},
        {u"\\windows", "fs/c/Windows"},
        {u"windows\\system32", "fs/c/Windows/System32"},
        {u"\\\\server\\share\\file", ""},
        {u"\\\\?\\C:\\x", ""},
        {u"//server/share", ""},
        {u"C:\\dir\\NUL", ""},
        {u"C:\\com1.txt", ""},
        {u"C:\\lpt9", ""},
        {u"C:\\a<b", ""},
        {u"C:\\a\\b:stream", ""},
        {u"1:\\x", ""},
        {u"", ""},
    };
    for (const auto& tc : cases) {
        std::string expect = tc.native;
        if (!expect.empty() && expect[0] != '/') expect = dir_ + "/" + expect;
        EXPECT_EQ(prt::map_path(tc.win), expect) << prt::to_utf8(tc.win);
    }
}

TEST_F(FilesTest, UnmapPathTable) {
    EXPECT_EQ(prt::unmap_path(dir_ + "/fs/c/Windows/System32"), u"C:\\Windows\\System32");
    EXPECT_EQ(prt::unmap_path(dir_ + "/fs/d"), u"D:\\");
    EXPECT_EQ(prt::unmap_path(dir_ + "/fs/c/"), u"C:\\");
    EXPECT_EQ(prt::unmap_path("/usr/share/x"), u"Z:\\usr\\share\\x");
    EXPECT_EQ(prt::unmap_path("/"), u"Z:\\");
    EXPECT_EQ(prt::unmap_path(dir_ + "/fs/cc/x").substr(0, 3), u"Z:\\");  // not a drive folder
    // Round trip of an existing file.
    touch(c("Dir/File.txt"));
    EXPECT_EQ(prt::map_path(prt::unmap_path(c("Dir/File.txt"))), c("Dir/File.txt"));
}

}  // namespace
