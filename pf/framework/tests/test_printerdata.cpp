/*
 * Tests the printer data helpers against a sandboxed spooler. The fixture installs the demo
 * driver, adds a printer named "Demo" and opens it with full access. Each test then writes and
 * reads values through the helpers and checks what they return for missing, mistyped, oversized,
 * empty and null input. Further tests cover the printer id created on first use, the CPrinterInfo
 * holder and the logon user name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sandbox.h"
#include "util/printerdata.h"
#include "win/registry.h"
#include "win/spooler.h"

using namespace Kwpf;

namespace {

// Every test gets its own temporary sandbox and a freshly installed "Demo" printer, so no value
// written by one test can be seen by another.
class PrinterDataTest : public ::testing::Test {
protected:
    // The order matters here: install_driver reports the driver name that add_printer needs, and
    // the printer has to exist before it can be opened. A failed ASSERT in SetUp stops the test
    // before its body runs.
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        std::u16string driver;
        ASSERT_TRUE(prt::sandbox::SpoolerAdmin::install_driver(std::string(PRT_SOURCE_DIR) + "/models/demo-mfp",
                                                               &driver));
        ASSERT_TRUE(prt::sandbox::SpoolerAdmin::add_printer(u"Demo", driver));
        std::u16string name = u"Demo";
        // PRINTER_ALL_ACCESS is requested because the tests write printer data through this handle
        // as well as reading it.
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, &defaults));
    }
    void TearDown() override {
        // printer_ stays null when OpenPrinterW failed in SetUp, so the handle is closed only if
        // it was opened.
        if (printer_) ClosePrinter(printer_);
        prt::sandbox::remove_temp(dir_);
    }
    std::string dir_;
    HANDLE printer_ = nullptr;
};

TEST_F(PrinterDataTest, DriverNameAndDependentFiles) {
    EXPECT_EQ(GetDriverName(printer_), u"Demo Color MFP");
    auto endsWith = [](const std::u16string& s, const std::u16string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    // The extension is matched without regard to case, because ".CFG" finds "DEMOMFP.cfg".
    EXPECT_TRUE(endsWith(FindDependentFile(printer_, u".CFG"), u"DEMOMFP.cfg"));
    EXPECT_TRUE(endsWith(FindDependentFile(printer_, u".dxdt"), u"DEMOMFP.dxdt"));
    // The whole extension has to match. A query is not treated as a prefix of a longer extension.
    EXPECT_EQ(FindDependentFile(printer_, u".dxd"), u"");  // ".dxdb" is not ".dxd"
    // A null handle gives an empty result rather than an error, for both helpers.
    EXPECT_EQ(FindDependentFile(nullptr, u".cfg"), u"");
    EXPECT_EQ(GetDriverName(nullptr), u"");
}

TEST_F(PrinterDataTest, PrinterIdIsCreatedOnce) {
    std::u16string first, second;
    ASSERT_TRUE(GetPrinterId(printer_, &first));
    const std::u16string prefix = u"Demo Color MFP:";
    // The 36 extra characters are a UUID in text form: 32 hex digits and 4 hyphens, with the first
    // hyphen right after the first 8 digits.
    ASSERT_EQ(first.size(), prefix.size() + 36);
    EXPECT_EQ(first.substr(0, prefix.size()), prefix);
    EXPECT_EQ(first.substr(prefix.size()).find_first_not_of(u"0123456789abcdef-"), std::u16string::npos);
    EXPECT_EQ(first[prefix.size() + 8], u'-');
    // The second call finds the stored id and returns it again instead of making a new one.
    ASSERT_TRUE(GetPrinterId(printer_, &second));
    EXPECT_EQ(first, second);
    std::u16string stored;
    // The id is kept as the value "PRNID" under the empty key, which is where a later call finds
    // it.
    EXPECT_TRUE(GetPrinterDataString(printer_, u"", u"PRNID", &stored));
    EXPECT_EQ(stored, first);
}

TEST_F(PrinterDataTest, Strings) {
    std::u16string out = u"untouched";
    // A failed read leaves the output string exactly as it was.
    EXPECT_FALSE(GetPrinterDataString(printer_, u"", u"Missing", &out));
    EXPECT_EQ(out, u"untouched");
    ASSERT_TRUE(SetPrinterDataString(printer_, u"DriverSettings", u"Name", u"value \u00e9"));
    EXPECT_TRUE(GetPrinterDataString(printer_, u"DriverSettings", u"Name", &out));
    EXPECT_EQ(out, u"value \u00e9");
    // Values are looked up per key, so "Name" under the empty key is a different value from the
    // one under "DriverSettings".
    EXPECT_FALSE(GetPrinterDataString(printer_, u"", u"Name", &out));  // other key
    ASSERT_TRUE(SetPrinterDataDword(printer_, u"", u"Number", 7));
    // A DWORD value cannot be read back as a string; the type is checked, not just the name.
    EXPECT_FALSE(GetPrinterDataString(printer_, u"", u"Number", &out));  // not a string
    // Long values are read into an allocated buffer.
    std::u16string longText(3000, u'x');
    // 3000 characters take 6000 bytes once stored as UTF-16.
    ASSERT_TRUE(SetPrinterDataString(printer_, u"", u"Long", longText));
    EXPECT_TRUE(GetPrinterDataString(printer_, u"", u"Long", &out));
    EXPECT_EQ(out, longText);
    // A string stored without terminator, or with text after one, ends at the first NUL.
    const char16_t raw[] = {u'a', u'b', 0, u'c'};
    // The spooler API is called directly here to store forms of REG_SZ data that the helper never
    // writes itself. The empty key of the helpers reads from "PrinterDriverData". sizeof raw is 8
    // bytes, which is four UTF-16 units with a NUL in the middle.
    ASSERT_EQ(SetPrinterDataExW(printer_, u"PrinterDriverData", u"Raw", REG_SZ,
                                reinterpret_cast<LPBYTE>(const_cast<char16_t*>(raw)), sizeof raw),
              ERROR_SUCCESS);
    EXPECT_TRUE(GetPrinterDataString(printer_, u"", u"Raw", &out));
    EXPECT_EQ(out, u"ab");
    const char16_t open[] = {u'z'};
    // The value is 2 bytes: one character and no terminator at all.
    ASSERT_EQ(SetPrinterDataExW(printer_, u"PrinterDriverData", u"Open", REG_SZ,
                                reinterpret_cast<LPBYTE>(const_cast<char16_t*>(open)), sizeof open),
              ERROR_SUCCESS);
    EXPECT_TRUE(GetPrinterDataString(printer_, u"", u"Open", &out));
    EXPECT_EQ(out, u"z");
}

TEST_F(PrinterDataTest, DwordsAndBinary) {
    DWORD v = 0;
    EXPECT_FALSE(GetPrinterDataDword(printer_, u"", u"Missing", &v));
    // The four bytes differ from one another, so a value read back with its bytes reordered would
    // not compare equal.
    ASSERT_TRUE(SetPrinterDataDword(printer_, u"NonDev", u"Count", 0x01020304));
    EXPECT_TRUE(GetPrinterDataDword(printer_, u"NonDev", u"Count", &v));
    EXPECT_EQ(v, 0x01020304u);

    ASSERT_TRUE(SetPrinterDataBinary(printer_, u"", u"Blob", {1, 2, 3, 4, 5}));
    BYTE buffer[8] = {};
    // A size of 2 is smaller than the 5 stored bytes. The read fails and sets size to the length
    // it needs, which is 5.
    DWORD size = 2;
    EXPECT_FALSE(GetPrinterDataBinary(printer_, u"", u"Blob", &size, buffer));
    EXPECT_EQ(size, 5u);
    size = sizeof buffer;
    // On success, size keeps the capacity that was passed in (8), not the stored length (5).
    EXPECT_TRUE(GetPrinterDataBinary(printer_, u"", u"Blob", &size, buffer));
    EXPECT_EQ(size, 8u);  // left as passed
    EXPECT_EQ(buffer[4], 5);
    // A DWORD value is rejected by the binary reader.
    EXPECT_FALSE(GetPrinterDataBinary(printer_, u"NonDev", u"Count", &size, buffer));  // not binary
    ASSERT_TRUE(SetPrinterDataBinary(printer_, u"", u"Empty", {}));
    // A zero-length binary value is stored, but reading it back counts as a failure.
    EXPECT_FALSE(GetPrinterDataBinary(printer_, u"", u"Empty", &size, buffer));
}

TEST_F(PrinterDataTest, MultiStringAndRawBytes) {
    // The stored layout puts a NUL after every string and one more at the end: "ab\0", "\0",
    // "c\0", "\0". That is 7 units, or 14 bytes, and the empty string in the middle becomes a lone
    // NUL.
    ASSERT_TRUE(SetPrinterDataMultiString(printer_, u"", u"List", {u"ab", u"", u"c"}));
    DWORD size = 0;
    // GetPrinterDataAlloc takes only a value name. It returns a buffer made with new[] that the
    // caller frees with delete[], and sets size to its length in bytes.
    BYTE* bytes = GetPrinterDataAlloc(printer_, u"List", &size);
    ASSERT_NE(bytes, nullptr);
    const char16_t expect[] = {u'a', u'b', 0, 0, u'c', 0, 0};
    ASSERT_EQ(size, sizeof expect);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(bytes), 7), std::u16string(expect, 7));
    delete[] bytes;

    EXPECT_EQ(GetPrinterDataAlloc(printer_, u"Missing", &size), nullptr);
    EXPECT_EQ(GetPrinterDataAlloc(printer_, nullptr, &size), nullptr);
    const BYTE data[3] = {9, 8, 7};
    // A zero length and a null name are both refused before anything is stored.
    EXPECT_FALSE(SetPrinterDataBytes(printer_, u"Bytes", data, 0));
    EXPECT_FALSE(SetPrinterDataBytes(printer_, nullptr, data, 3));
    ASSERT_TRUE(SetPrinterDataBytes(printer_, u"Bytes", data, 3));
    bytes = GetPrinterDataAlloc(printer_, u"Bytes", &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(bytes[2], 7);
    delete[] bytes;
}

TEST_F(PrinterDataTest, PrinterInfoHolder) {
    CPrinterInfo info;
    info.printer = printer_;
    info.level = 2;
    // Load uses the handle and level set beforehand and fills buffer with that level's data, which
    // is read here as PRINTER_INFO_2W.
    ASSERT_TRUE(info.Load());
    auto* p = reinterpret_cast<PRINTER_INFO_2W*>(info.buffer);
    EXPECT_EQ(std::u16string(p->pDriverName), u"Demo Color MFP");
    EXPECT_TRUE(info.Load());  // a second load frees the first buffer
    // With no printer handle set, Load fails and buffer stays null.
    CPrinterInfo bad;
    bad.level = 2;
    EXPECT_FALSE(bad.Load());
    EXPECT_EQ(bad.buffer, nullptr);
}

TEST(LogonUser, Name) {
    // The name is read inside a temporary sandbox that is removed afterwards.
    std::string dir = prt::sandbox::make_temp();
    std::u16string name;
    EXPECT_TRUE(GetLogonUserName(&name));
    EXPECT_FALSE(name.empty());
    prt::sandbox::remove_temp(dir);
}

}  // namespace
