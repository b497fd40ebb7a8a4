/*
 * Tests the private profile (INI) functions on files in the sandbox: reads of strings, key and
 * section lists, sections, integers and checksummed structs, and writes that edit a file in place.
 * A bare name such as test.ini resolves to the sandbox's C:\Windows folder, which ini() mirrors on
 * the host. write() prepares exact bytes and read() shows what the writes left. k_sample packs the
 * parsing edge cases: duplicate keys, a section that repeats in other case, quotes, comments, a
 * line without '=', and mixed CRLF and LF ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/internal.h"
#include "sandbox.h"
#include "win/profile.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }
    // test.ini without a folder lies in the Windows folder.
    std::string ini() const { return dir_ + "/fs/c/Windows/test.ini"; }
    // Binary mode keeps the bytes exact, CR and byte-order marks included.
    void write(const std::string& bytes) { std::ofstream(ini(), std::ios::binary) << bytes; }
    std::string read() const {
        std::ifstream in(ini(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir_;
};

// The last line has no line end, and [SEC] repeats [Sec] in other case, so both feed one section
// for reads and lists.
const char* k_sample =
    "; leading comment\r\n"
    "[Sec]\r\n"
    "  Key1  =  value one  \r\n"
    "key1=second\r\n"
    "Quoted=\"  q  \"\r\n"
    "Single='x'\r\n"
    "Mismatch=\"abc'\r\n"
    "Empty=\r\n"
    ";hidden=1\r\n"
    "NoEquals\r\n"
    "\r\n"
    "[ sec2 ]\n"
    "a = 1\n"
    "[SEC]\r\n"
    "late=yes";

// Fills one slot more than size with '#' and returns min(size, ret + 2) characters, enough to see
// the terminating NULs; e.g. size 10 and ret 9 give 10 characters, the value and one NUL.
std::u16string get(const char16_t* app, const char16_t* key, const char16_t* def, DWORD size, DWORD* ret) {
    std::vector<WCHAR> buf(size + 1, u'#');
    *ret = GetPrivateProfileStringW(app, key, def, buf.data(), size, u"test.ini");
    return std::u16string(buf.data(), std::min<size_t>(size, *ret + 2));
}

TEST_F(ProfileTest, StringReadRules) {
    write(k_sample);
    const struct {
        const char16_t* app;
        const char16_t* key;
        const char16_t* def;
        const char16_t* expect;
    } cases[] = {
        {u"Sec", u"key1", u"d", u"value one"},      // first match wins, blanks trimmed
        {u"sEC", u" KEY1 ", u"d", u"value one"},    // case and blanks of the request do not matter
        {u"Sec", u"Quoted", u"d", u"  q  "},        // one pair of quotes goes, inner blanks stay
        {u"Sec", u"Single", u"d", u"x"},
        {u"Sec", u"Mismatch", u"d", u"\"abc'"},     // quotes that do not pair stay
        {u"Sec", u"Empty", u"d", u""},
        {u"Sec", u"NoEquals", u"d", u""},
        {u"Sec", u";hidden", u"d", u"d"},           // comments are no keys
        {u"Sec", u"missing", u"def  \t ", u"def"},  // the default loses its trailing blanks
        {u"Sec", u"missing", nullptr, u""},
        {u"sec2", u"A", u"d", u"1"},                // LF line ends, blanks in the header
        {u"Sec", u"late", u"d", u"yes"},            // a later section of the same name
        {u"nosuch", u"a", u"  dd", u"  dd"},
    };
    for (const auto& tc : cases) {
        WCHAR buf[64];
        DWORD n = GetPrivateProfileStringW(tc.app, tc.key, tc.def, buf, 64, u"test.ini");
        EXPECT_EQ(std::u16string(buf), tc.expect) << prt::to_utf8(tc.app) << "/" << prt::to_utf8(tc.key);
        // The count excludes the terminating NUL.
        EXPECT_EQ(n, std::u16string(tc.expect).size());
    }
}

// A cut value keeps size - 1 characters and a NUL and returns size - 1: size 9 gives "value on"
// and 8. A cut list keeps two NULs and returns size - 2: size 9 gives "Sec\0sec\0\0" and 7, while
// size 10 still holds the full list and returns 9.
TEST_F(ProfileTest, TruncationResults) {
    write(k_sample);
    const struct {
        const char16_t* app;
        const char16_t* key;
        DWORD size;
        DWORD ret;
        std::u16string expect;  // the buffer up to ret + 2 characters
    } cases[] = {
        {u"Sec", u"Key1", 10, 9, u"value one\0#"s.substr(0, 10)},
        {u"Sec", u"Key1", 9, 8, u"value on\0"s},
        {u"Sec", u"Key1", 1, 0, u"\0"s},
        {u"Sec", u"missing", 3, 2, u"de\0"s},  // a cut default too
        // Lists: a NUL after each name and one more; cut short, size - 2.
        {nullptr, nullptr, 20, 9, u"Sec\0sec2\0\0"s},
        {nullptr, nullptr, 10, 9, u"Sec\0sec2\0\0"s},
        {nullptr, nullptr, 9, 7, u"Sec\0sec\0\0"s},
        {nullptr, nullptr, 6, 4, u"Sec\0\0\0"s},
        {nullptr, nullptr, 2, 0, u"\0\0"s},
        {u"sec2", nullptr, 10, 2, u"a\0\0"s},
        {u"nosuch", nullptr, 10, 0, u"\0\0"s},
    };
    for (const auto& tc : cases) {
        DWORD ret = 0;
        std::u16string got = get(tc.app, tc.key, u"def", tc.size, &ret);
        SCOPED_TRACE(prt::to_utf8(prt::wview(tc.app)) + "/" + prt::to_utf8(prt::wview(tc.key)) + " size " +
                     std::to_string(tc.size));
        EXPECT_EQ(ret, tc.ret);
        EXPECT_EQ(got.substr(0, tc.expect.size()), tc.expect);
    }
    // Every key of a section, in file order, duplicates included.
    WCHAR buf[128];
    // A null key lists the section's keys; "sec" matches both [Sec] and [SEC].
    DWORD n = GetPrivateProfileStringW(u"sec", nullptr, u"", buf, 128, u"test.ini");
    // 54 characters: eight names with a NUL each and the closing NUL; n counts all but that last
    // one.
    std::u16string keys(u"Key1\0key1\0Quoted\0Single\0Mismatch\0Empty\0NoEquals\0late\0\0", 54);
    EXPECT_EQ(n, keys.size() - 1);
    EXPECT_EQ(std::u16string(buf, n + 1), keys);
}

TEST_F(ProfileTest, SectionReads) {
    write(k_sample);
    WCHAR buf[200];
    // Entries come back as key=value with the blanks around key and '=' dropped, quotes kept, and
    // comments and blank lines left out.
    DWORD n = GetPrivateProfileSectionW(u"SEC", buf, 200, u"test.ini");
    std::u16string expect(
        u"Key1=value one\0key1=second\0Quoted=\"  q  \"\0Single='x'\0Mismatch=\"abc'\0Empty=\0NoEquals\0late=yes\0\0",
        94);
    EXPECT_EQ(std::u16string(buf, n + 1), expect);
    EXPECT_EQ(n, expect.size() - 1);
    // Size 12 cuts the first entry to 10 characters and ends it with two NULs; the result is size
    // - 2.
    n = GetPrivateProfileSectionW(u"Sec", buf, 12, u"test.ini");
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(std::u16string(buf, 12), u"Key1=value\0\0"s);
    n = GetPrivateProfileSectionNamesW(buf, 200, u"test.ini");
    EXPECT_EQ(std::u16string(buf, n + 1), u"Sec\0sec2\0\0"s);
    char abuf[32];
    // 4 is "a=1" and its NUL, without the closing NUL; the blanks of "a = 1" are gone.
    EXPECT_EQ(GetPrivateProfileSectionA("sec2", abuf, 32, "test.ini"), 4u);
    EXPECT_EQ(std::string(abuf, 5), "a=1\0\0"s);
    // A missing file gives an empty list.
    EXPECT_EQ(GetPrivateProfileSectionW(u"Sec", buf, 200, u"none.ini"), 0u);
    EXPECT_EQ(buf[0], 0);
}

TEST_F(ProfileTest, IntegerReads) {
    // Digits are read up to the first other character and a sign is allowed, but "0x10" gives 0
    // and so does "abc"; quotes are removed, and the empty value and the missing key give the
    // default 99.
    write("[n]\r\na=12abc\r\nb=-7\r\nc=0x10\r\nd=\r\ne=  42  \r\nf=+5\r\ng=abc\r\nh=\"9\"\r\n");
    const struct { const char16_t* key; UINT expect; } cases[] = {
        {u"a", 12u}, {u"b", static_cast<UINT>(-7)}, {u"c", 0u}, {u"d", 99u}, {u"e", 42u},
        {u"f", 5u},  {u"g", 0u},                    {u"h", 9u}, {u"missing", 99u},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(GetPrivateProfileIntW(u"N", tc.key, 99, u"test.ini"), tc.expect) << prt::to_utf8(tc.key);
    EXPECT_EQ(GetPrivateProfileIntA("n", "a", 5, "test.ini"), 12u);
    // A full path to the same file, in other case, reaches it as well.
    EXPECT_EQ(GetPrivateProfileIntA("n", "a", 5, "C:\\Windows\\TEST.INI"), 12u);
}

TEST_F(ProfileTest, WritesKeepOtherLines) {
    write("; keep me\r\n[A]\r\nx=1\r\n  y = 2 \r\n\r\n[B]\r\nz=3\r\n");
    EXPECT_TRUE(WritePrivateProfileStringW(u"a", u"Y", u"20", u"test.ini"));      // replaced in place
    EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"new", u"n", u"test.ini"));     // after the last entry
    EXPECT_TRUE(WritePrivateProfileStringW(u"C", u"k", u"v", u"test.ini"));       // a new section at the end
    EXPECT_TRUE(WritePrivateProfileStringW(u"b", u"z", nullptr, u"test.ini"));    // key deleted
    // The rewritten y line loses its blanks, the blank line before [B] stays, and the new section
    // goes after the last line.
    EXPECT_EQ(read(), "; keep me\r\n[A]\r\nx=1\r\ny=20\r\nnew=n\r\n\r\n[B]\r\n\r\n[C]\r\nk=v\r\n");
    EXPECT_TRUE(WritePrivateProfileStringW(u"B", nullptr, nullptr, u"test.ini"));  // section deleted
    EXPECT_EQ(read(), "; keep me\r\n[A]\r\nx=1\r\ny=20\r\nnew=n\r\n\r\n[C]\r\nk=v\r\n");
    // Replacing a section drops all its old keys and writes the list in order.
    std::u16string section = u"p=1\0q=2\0"s;
    EXPECT_TRUE(WritePrivateProfileSectionW(u"a", section.c_str(), u"test.ini"));
    EXPECT_EQ(read(), "; keep me\r\n[A]\r\np=1\r\nq=2\r\n\r\n[C]\r\nk=v\r\n");

    // A new file is made, ANSI, with LF files keeping LF.
    EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", "C:\\new.ini"));
    std::ifstream in(dir_ + "/fs/c/new.ini", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[S]\r\nk=v\r\n");
    // A file with LF line ends gets LF on the added line, and the last line, which had no end,
    // gets one before the new key.
    write("[S]\nk=v");
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"m", u"w", u"test.ini"));
    EXPECT_EQ(read(), "[S]\nk=v\nm=w\n");
    char abuf[16];
    EXPECT_EQ(GetPrivateProfileStringA("s", "M", "", abuf, 16, "test.ini"), 1u);
    EXPECT_STREQ(abuf, "w");
    // No folder, no file.
    EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"v", u"C:\\nodir\\x.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(ProfileTest, Utf16FileReadAndWritten) {
    std::u16string text = u"[Drv]\r\nName=Caf\u00e9 \u65e5\u672c\r\n";
    // Builds a UTF-16LE file by hand: the byte-order mark, then each unit low byte first.
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    write(bytes);
    WCHAR buf[32];
    EXPECT_EQ(GetPrivateProfileStringW(u"drv", u"name", u"", buf, 32, u"test.ini"), 7u);
    EXPECT_EQ(std::u16string(buf), u"Caf\u00e9 \u65e5\u672c");
    // The write keeps the byte-order mark and encodes the new line in UTF-16 too.
    EXPECT_TRUE(WritePrivateProfileStringW(u"Drv", u"Port", u"\u00fc1", u"test.ini"));
    std::string after = read();
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after.substr(0, 2), "\xFF\xFE");
    std::u16string decoded;
    for (size_t i = 2; i + 1 < after.size(); i += 2)
        decoded += static_cast<char16_t>(static_cast<unsigned char>(after[i]) | (static_cast<unsigned char>(after[i + 1]) << 8));
    EXPECT_EQ(decoded, text + u"Port=\u00fc1\r\n");
}

TEST_F(ProfileTest, AnsiFileInTheCodePage) {
    write("[S]\r\nk=Caf\xE9\r\n");  // 1252, the default ANSI code page
    WCHAR buf[16];
    EXPECT_EQ(GetPrivateProfileStringW(u"S", u"k", u"", buf, 16, u"test.ini"), 4u);
    EXPECT_EQ(std::u16string(buf), u"Caf\u00e9");
    // Written back in the file's code page, one byte for the character.
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"n", u"\u00fc", u"test.ini"));
    EXPECT_EQ(read(), "[S]\r\nk=Caf\xE9\r\nn=\xFC\r\n");
    char abuf[16];
    EXPECT_EQ(GetPrivateProfileStringA("S", "n", "", abuf, 16, "test.ini"), 1u);
    EXPECT_EQ(std::string(abuf), "\xFC");

    // A double-byte code page: lines with lead and trail bytes keep their places.
    prt::sandbox::profile_set("system", "ACP", "932");
    // With code page 932 set, k reads as two characters, and rewriting m encodes its value as two
    // bytes while the k line stays byte for byte.
    write("[S]\r\nk=\x93\xFA\x96\x7B\r\nm=2\r\n");
    EXPECT_EQ(GetPrivateProfileStringW(u"S", u"k", u"", buf, 16, u"test.ini"), 2u);
    EXPECT_EQ(std::u16string(buf), u"\u65e5\u672c");
    EXPECT_EQ(GetPrivateProfileIntW(u"S", u"m", 0, u"test.ini"), 2u);
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"m", u"\u672c", u"test.ini"));
    EXPECT_EQ(read(), "[S]\r\nk=\x93\xFA\x96\x7B\r\nm=\x96\x7B\r\n");
}

// Each byte is written as two uppercase hex digits, then one checksum byte, the low byte of their
// sum.
TEST_F(ProfileTest, StructWithChecksum) {
    const BYTE data[4] = {1, 2, 3, 0xFF};
    EXPECT_TRUE(WritePrivateProfileStructW(u"S", u"blob", const_cast<BYTE*>(data), 4, u"test.ini"));
    EXPECT_EQ(read(), "[S]\r\nblob=010203FF05\r\n");  // checksum 261 mod 256
    BYTE out[4] = {};
    EXPECT_TRUE(GetPrivateProfileStructW(u"s", u"BLOB", out, 4, u"test.ini"));
    EXPECT_EQ(std::memcmp(out, data, 4), 0);
    const struct { const char* value; UINT size; } bad[] = {
        {"010203FF05", 3},   // size does not match
        {"010203FF05", 5},
        {"010203FF06", 4},   // damaged checksum
        {"010203FG05", 4},   // not hex
        {"", 0},             // one checksum byte at least
    };
    // Every bad row must fail and leave the output buffer untouched, checked through its first
    // byte.
    for (const auto& tc : bad) {
        write(std::string("[S]\r\nblob=") + tc.value + "\r\n");
        BYTE o[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_FALSE(GetPrivateProfileStructW(u"S", u"blob", o, tc.size, u"test.ini")) << tc.value << " " << tc.size;
        EXPECT_EQ(o[0], 0xAA);  // nothing written on failure
    }
    // Size 0 needs only the checksum, which is 00 for no bytes.
    write("[S]\r\nempty=00\r\n");
    EXPECT_TRUE(GetPrivateProfileStructW(u"S", u"empty", out, 0, u"test.ini"));
    EXPECT_FALSE(GetPrivateProfileStructW(u"S", u"missing", out, 4, u"test.ini"));
}

}  // namespace
