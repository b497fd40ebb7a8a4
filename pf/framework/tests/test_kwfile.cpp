/*
 * Exercises the CKwFile wrapper, the name-based file helpers and the text conversion functions
 * against files written into the test sandbox. WriteSandboxFile returns the full path of the file
 * it creates, and each test checks results either by reading the sandbox back or through the
 * wrapper's own queries. The wrapper is tested opened for writing, opened for reading, and never
 * opened.
 */
#include "dxd_fixture.h"
#include "win/text.h"

using dxdtest::ReadSandboxFile;
using dxdtest::WriteSandboxFile;
using namespace Kwpf;

namespace {

class KwFileTest : public dxdtest::SandboxTest {};

// Opening for writing truncates the file: the old twelve bytes are gone and only the two written
// remain, and Close returns nonzero on success.
TEST_F(KwFileTest, WriteEmptiesAnExistingFile) {
    std::u16string path = WriteSandboxFile("f\\data.bin", "old contents");
    CKwFile f;
    ASSERT_TRUE(f.Open(path, CKwFile::kModeWrite));
    EXPECT_EQ(f.Write("ab", 2), 2u);
    EXPECT_NE(f.Close(), 0);
    EXPECT_EQ(ReadSandboxFile("f\\data.bin"), "ab");
}

TEST_F(KwFileTest, ReadsToTheEnd) {
    std::u16string path = WriteSandboxFile("f\\two.bin", "\xff\x01");
    CKwFile f;
    ASSERT_TRUE(f.Open(path, CKwFile::kModeRead));
    EXPECT_EQ(f.GetSize(), 2u);
    EXPECT_FALSE(f.IsAtEnd());
    // The data bytes come back as 0..255, so the byte 0xFF is 255 and cannot be confused with the
    // -1 end marker below.
    EXPECT_EQ(f.ReadByte(), 0xFF);
    EXPECT_EQ(f.ReadByte(), 0x01);
    EXPECT_TRUE(f.IsAtEnd());
    EXPECT_EQ(f.ReadByte(), -1);
    EXPECT_EQ(f.Write("x", 1), 0u);  // opened for reading
}

TEST_F(KwFileTest, WrapperWithoutFile) {
    CKwFile f;
    EXPECT_EQ(f.ReadByte(), -1);
    EXPECT_TRUE(f.IsAtEnd());
    EXPECT_EQ(f.GetSize(), 0u);
    EXPECT_EQ(f.Close(), 0);
    char b;
    EXPECT_EQ(f.Read(&b, 1), 0u);
    EXPECT_FALSE(f.Open(u"C:\\missing\\file.txt", CKwFile::kModeRead));
}

TEST_F(KwFileTest, FileQueries) {
    EXPECT_EQ(GetFileSizeByName(u"C:\\nothing.here"), 0u);
    EXPECT_FALSE(FileExists(u"C:\\nothing.here"));
    std::u16string path = WriteSandboxFile("q\\five.txt", "12345");
    EXPECT_TRUE(FileExists(path));
    // A wildcard pattern counts as existing when a file matches it; WriteSandboxFile places
    // q\five.txt where C:\q\*.txt finds it.
    EXPECT_TRUE(FileExists(u"C:\\q\\*.txt"));
    EXPECT_EQ(GetFileSizeByName(path), 5u);
    EXPECT_TRUE(DeleteFileByName(path));
    EXPECT_FALSE(FileExists(path));
    EXPECT_TRUE(DeleteFileByName(path));  // true in every case
}

TEST_F(KwFileTest, TextConversionsStopAtNul) {
    EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(WideToUtf8(std::u16string(u"\u00e9\0x", 3)), "\xC3\xA9");
    EXPECT_EQ(Utf8ToWide(""), u"");
    EXPECT_EQ(AnsiToWide("\xE9"), u"\u00e9");  // code page 1252 by default
    EXPECT_EQ(WideToAnsi(u"\u00e9"), "\xE9");
    EXPECT_EQ(AnsiToUtf8("\xE9"), "\xC3\xA9");
    EXPECT_EQ(ToUpperAscii("abz\xE9!"), "ABZ\xE9!");
    WCHAR* wide = nullptr;
    // The count 4 is the three characters plus the terminating NUL; the caller owns the array and
    // frees it with delete[].
    EXPECT_EQ(MultiByteToWideAlloc("abc", &wide, CP_UTF8), 4);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"abc");
    delete[] wide;
    // A null source yields 0.
    EXPECT_EQ(MultiByteToWideAlloc(nullptr, &wide, CP_UTF8), 0);
}

}  // namespace
