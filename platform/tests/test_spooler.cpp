/*
 * Exercises a printer spooler emulation through its Win32 entry points, against a sandbox in a
 * fresh temporary directory for each test. The fixture writes a driver model folder (an INI plus
 * three data files), installs it through SpoolerAdmin and adds two printers. Every test therefore
 * starts from the driver Demo Color MFP and the printers Demo Printer and Another. Most queries
 * follow the two-call size protocol: a first call without a buffer fails and reports the bytes
 * needed, and a second call with that many bytes fills a record followed by its strings. Handles
 * opened through the fixture are recorded so TearDown can close them before the directory goes,
 * and sandbox profile settings change rights, user name and access partway through a test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/paths.h"
#include "sandbox.h"
#include "win/registry.h"
#include "win/spooler.h"

namespace {

using prt::sandbox::SpoolerAdmin;

// Returns the file's bytes unchanged, with no newline translation in binary mode, so spool
// contents and embedded NULs can be compared byte for byte.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Splits a double-NUL-terminated multi-string into its entries; a null pointer or an empty first
// entry gives an empty vector. Each step moves past the entry and its terminator: for "ab\0c\0\0"
// it reads "ab", advances 3, reads "c", advances 2, and stops on the final NUL.
std::vector<std::u16string> multi_sz(const WCHAR* p) {
    std::vector<std::u16string> out;
    while (p && *p) {
        out.emplace_back(p);
        p += out.back().size() + 1;
    }
    return out;
}

class SpoolerTest : public ::testing::Test {
protected:
    // The INI puts stray spaces around the DependentFiles commas, and the driver test expects them
    // trimmed. The second add_printer names the driver in lower case, so driver lookup ignores
    // case, and it passes an explicit FILE: port where the first printer gets the default.
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        model_ = dir_ + "/model";
        std::filesystem::create_directories(model_);
        write(model_ + "/driver.ini",
              "; sample\n[Driver]\nName=Demo Color MFP\nDriverFile=prtrender.dll\nConfigFile=prtui.dll\n"
              "DataFile=demo.dxdb\nHelpFile=\nDependentFiles=demo.dxdb, demo.dxdt ,strings.res\n"
              "MonitorName=\nDefaultDataType=RAW\n");
        // Each data file holds its own name as content, so a test can recognise a copied file by
        // reading it back.
        for (const char* f : {"demo.dxdb", "demo.dxdt", "strings.res"}) write(model_ + "/" + f, f);
        std::u16string name;
        ASSERT_TRUE(SpoolerAdmin::install_driver(model_, &name));
        ASSERT_EQ(name, u"Demo Color MFP");
        ASSERT_TRUE(SpoolerAdmin::add_printer(u"Demo Printer", u"Demo Color MFP"));
        ASSERT_TRUE(SpoolerAdmin::add_printer(u"Another", u"demo color mfp", u"FILE:"));
    }
    void TearDown() override {
        // Closes every handle still recorded. A test that closes a handle itself must first erase
        // it from open_, as OpenPrinterChecksNamesAndRights does, or it would be closed twice.
        for (HANDLE h : open_) ClosePrinter(h);
        prt::sandbox::remove_temp(dir_);
    }
    static void write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    // A failed open is reported as a non-fatal expectation with the Win32 error, and the null
    // handle is returned without being recorded.
    HANDLE open(const char16_t* name, DWORD access = PRINTER_ALL_ACCESS) {
        PRINTER_DEFAULTSW def{nullptr, nullptr, access};
        HANDLE h = nullptr;
        EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(name), &h, &def)) << GetLastError();
        if (h) open_.push_back(h);
        return h;
    }
    // Builds a minimal device mode in which only DM_PAPERSIZE is flagged, so it carries a paper
    // code and nothing else.
    static DEVMODEW devmode(SHORT paper, WORD extra = 0) {
        DEVMODEW dm{};
        // Copies "Demo Printer" with its terminator: 13 UTF-16 units of 2 bytes each is 26 bytes.
        std::memcpy(dm.dmDeviceName, u"Demo Printer", 26);
        dm.dmSpecVersion = DM_SPECVERSION;
        dm.dmSize = sizeof(DEVMODEW);
        // dmDriverExtra only states how many private bytes follow the structure; the caller must
        // append those bytes itself.
        dm.dmDriverExtra = extra;
        dm.dmFields = DM_PAPERSIZE;
        dm.dmPaperSize = paper;
        return dm;
    }
    // Calls GetPrinterW the way callers do: size query, then the call with that size.
    std::vector<BYTE> get_printer(HANDLE h, DWORD level) {
        DWORD need = 0;
        EXPECT_FALSE(GetPrinterW(h, level, nullptr, 0, &need));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        std::vector<BYTE> buf(need);
        DWORD need2 = 0;
        // A zero need is skipped here because need - 1 would wrap around as a DWORD.
        if (need > 0) {
            // A buffer one byte short must still fail and report the same size, which pins need as
            // the exact minimum.
            EXPECT_FALSE(GetPrinterW(h, level, buf.data(), need - 1, &need2));
            EXPECT_EQ(need2, need);
        }
        EXPECT_TRUE(GetPrinterW(h, level, buf.data(), need, &need2));
        return buf;
    }
    std::string dir_, model_;
    std::vector<HANDLE> open_;
};

TEST_F(SpoolerTest, InstalledDriverReportsItsFilesInTheDriverDirectory) {
    HANDLE h = open(u"Demo Printer");
    DWORD need = 0;
    // Level 3 asks for DRIVER_INFO_3W, and a null environment selects the one the printer's driver
    // was installed for.
    EXPECT_FALSE(GetPrinterDriverW(h, nullptr, 3, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(GetPrinterDriverW(h, nullptr, 3, buf.data(), need, &need));
    auto* d = reinterpret_cast<DRIVER_INFO_3W*>(buf.data());
    // Every file path is the x64 driver directory plus the version subdirectory 3, which matches
    // cVersion.
    const std::u16string dir = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
    EXPECT_EQ(d->cVersion, 3u);
    EXPECT_EQ(std::u16string(d->pName), u"Demo Color MFP");
    EXPECT_EQ(std::u16string(d->pEnvironment), u"Windows x64");
    EXPECT_EQ(std::u16string(d->pDriverPath), dir + u"prtrender.dll");
    EXPECT_EQ(std::u16string(d->pConfigFile), dir + u"prtui.dll");
    EXPECT_EQ(std::u16string(d->pDataFile), dir + u"demo.dxdb");
    EXPECT_EQ(std::u16string(d->pDefaultDataType), u"RAW");
    // Dependent files come back as a multi-string of full paths in INI order, with the INI's
    // spaces trimmed.
    EXPECT_EQ(multi_sz(d->pDependentFiles),
              (std::vector<std::u16string>{dir + u"demo.dxdb", dir + u"demo.dxdt", dir + u"strings.res"}));
    // Strings sit inside the caller's buffer, after the record.
    for (const WCHAR* s : {d->pName, d->pDriverPath, d->pDependentFiles}) {
        EXPECT_GE(reinterpret_cast<const BYTE*>(s), buf.data() + sizeof(DRIVER_INFO_3W));
        EXPECT_LT(reinterpret_cast<const BYTE*>(s), buf.data() + buf.size());
    }
    // The files were copied there.
    EXPECT_EQ(slurp(prt::map_path(dir + u"demo.dxdt")), "demo.dxdt");
    // The INI is copied too, though it is not listed among the driver's files; only its first 8
    // bytes are compared.
    EXPECT_EQ(slurp(prt::map_path(dir + u"driver.ini")).substr(0, 8), "; sample");

    // An environment other than the installed one fails with ERROR_UNKNOWN_PRINTER_DRIVER even
    // though the buffer is large enough, and level 7 fails with ERROR_INVALID_LEVEL.
    EXPECT_FALSE(GetPrinterDriverW(h, const_cast<LPWSTR>(u"Windows NT x86"), 3, buf.data(), need, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PRINTER_DRIVER));
    EXPECT_FALSE(GetPrinterDriverW(h, nullptr, 7, buf.data(), need, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));

    WCHAR ddir[MAX_PATH];
    // The level 1 driver directory has no version subdirectory and no trailing backslash.
    ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(ddir), sizeof(ddir), &need));
    EXPECT_EQ(std::u16string(ddir), u"C:\\Windows\\System32\\spool\\drivers\\x64");

    DWORD count = 0;
    // Only one driver was installed, so the enumeration yields exactly one record.
    EXPECT_FALSE(EnumPrinterDriversW(nullptr, nullptr, 2, nullptr, 0, &need, &count));
    std::vector<BYTE> all(need);
    ASSERT_TRUE(EnumPrinterDriversW(nullptr, nullptr, 2, all.data(), need, &need, &count));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::u16string(reinterpret_cast<DRIVER_INFO_2W*>(all.data())->pName), u"Demo Color MFP");
}

TEST_F(SpoolerTest, InstallRefusesFileNamesThatLeaveTheDriverDirectory) {
    // Each rejected DriverFile leaves the driver directory in a different way: a parent reference,
    // a drive-relative path, and a forward slash acting as a separator.
    for (const char* bad : {"DriverFile=..\\..\\evil.dll", "DriverFile=C:evil.dll", "DriverFile=a/b.dll"}) {
        write(model_ + "/driver.ini", std::string("[Driver]\nName=Bad\n") + bad + "\n");
        EXPECT_FALSE(SpoolerAdmin::install_driver(model_)) << bad;
    }
    // DriverFile is valid here, but one dependent file climbs upward, and that alone refuses the
    // whole install.
    write(model_ + "/driver.ini", "[Driver]\nName=Bad\nDriverFile=x.dll\nDependentFiles=ok.dat,..\\up.dat\n");
    EXPECT_FALSE(SpoolerAdmin::install_driver(model_));
    EXPECT_FALSE(SpoolerAdmin::install_driver(dir_ + "/missing"));
    EXPECT_FALSE(SpoolerAdmin::add_printer(u"X", u"No Such Driver"));
    // Printer names compare without case, so demo printer collides with Demo Printer.
    EXPECT_FALSE(SpoolerAdmin::add_printer(u"demo printer", u"Demo Color MFP"));  // name taken
    // A printer name containing a comma is refused; the level 1 description tested later joins
    // fields with commas.
    EXPECT_FALSE(SpoolerAdmin::add_printer(u"a,b", u"Demo Color MFP"));
}

TEST_F(SpoolerTest, OpenPrinterChecksNamesAndRights) {
    HANDLE h = nullptr;
    EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"Nope"), &h, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
    // A null name opens the local server rather than a printer, so the handle is recorded by hand
    // instead of through open().
    ASSERT_TRUE(OpenPrinterW(nullptr, &h, nullptr));  // the local server
    open_.push_back(h);
    // A server prefix naming this host is accepted, and the printer part is matched without case.
    HANDLE byname = open(u"\\\\PRTHOST\\demo printer", PRINTER_ACCESS_USE);
    EXPECT_NE(byname, nullptr);

    // Setting Access to use caps the rights handed out, so all-access opens are denied while
    // use-only opens still work.
    prt::sandbox::profile_set("spooler", "Access", "use");
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"Demo Printer"), &h, &all));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE use = open(u"Demo Printer", PRINTER_ACCESS_USE);
    DWORD v = 1;
    // Printer data and the level 8 printer-wide device mode need administration, so both are
    // denied on a use handle. SetPrinterDataW returns the error code directly, while SetPrinterW
    // returns FALSE and leaves the error in GetLastError.
    EXPECT_EQ(SetPrinterDataW(use, const_cast<LPWSTR>(u"x"), REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    PRINTER_INFO_8W i8{nullptr};
    EXPECT_FALSE(SetPrinterW(use, 8, reinterpret_cast<BYTE*>(&i8), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The per-user device mode needs no administration right.
    DEVMODEW dm = devmode(9);
    PRINTER_INFO_9W i9{&dm};
    EXPECT_TRUE(SetPrinterW(use, 9, reinterpret_cast<BYTE*>(&i9), 0));

    EXPECT_TRUE(ClosePrinter(use));
    // The handle is erased before the second close so that TearDown does not close it again.
    open_.erase(std::find(open_.begin(), open_.end(), use));
    // A closed handle stays invalid even though its value was valid before.
    EXPECT_FALSE(ClosePrinter(use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(SpoolerTest, GetPrinterFollowsTheSizeProtocolAtEveryLevel) {
    HANDLE h = open(u"Demo Printer");
    // Every one of these levels must pass the size checks in get_printer; level 3 is the
    // unsupported case below.
    for (DWORD level : {1u, 2u, 4u, 5u, 8u, 9u}) {
        SCOPED_TRACE(level);
        get_printer(h, level);
    }
    DWORD need = 0;
    BYTE b[64];
    // Level 3 fails with ERROR_INVALID_LEVEL even with a real buffer, so the level is checked
    // apart from the size.
    EXPECT_FALSE(GetPrinterW(h, 3, b, sizeof(b), &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));

    auto l2 = get_printer(h, 2);
    auto* i2 = reinterpret_cast<PRINTER_INFO_2W*>(l2.data());
    EXPECT_EQ(std::u16string(i2->pPrinterName), u"Demo Printer");
    EXPECT_EQ(std::u16string(i2->pDriverName), u"Demo Color MFP");
    // SetUp gave this printer no port, so it reports the default LPT1:.
    EXPECT_EQ(std::u16string(i2->pPortName), u"LPT1:");
    // No printer-wide device mode has been set yet, so pDevMode is null.
    EXPECT_EQ(i2->pDevMode, nullptr);
    EXPECT_EQ(i2->Attributes & PRINTER_ATTRIBUTE_LOCAL, PRINTER_ATTRIBUTE_LOCAL);

    auto l1 = get_printer(h, 1);
    // The level 1 description joins printer name and driver name with commas and ends with a
    // trailing comma.
    EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_1W*>(l1.data())->pDescription),
              u"Demo Printer,Demo Color MFP,");
}

TEST_F(SpoolerTest, DeviceModesPrinterWideAndPerUser) {
    HANDLE h = open(u"Demo Printer");
    struct {
        BYTE extra[16];
    } ext{};
    // The device mode and its 16 private bytes must form one contiguous block, because
    // dmDriverExtra says those bytes follow the structure.
    std::vector<BYTE> with_extra(sizeof(DEVMODEW) + 16);
    DEVMODEW global = devmode(9, 16);
    std::memcpy(with_extra.data(), &global, sizeof(global));
    // The 0x5A fill lets the read-back tell copied private bytes from zeroed ones.
    std::memset(with_extra.data() + sizeof(DEVMODEW), 0x5A, sizeof(ext.extra));
    PRINTER_INFO_2W set2{};
    auto l2 = get_printer(h, 2);
    // Starting from the current level 2 record changes only pDevMode and Attributes. The copied
    // string pointers still point into l2, which stays alive across the SetPrinterW call.
    set2 = *reinterpret_cast<PRINTER_INFO_2W*>(l2.data());
    set2.pDevMode = reinterpret_cast<DEVMODEW*>(with_extra.data());
    set2.Attributes |= PRINTER_ATTRIBUTE_ENABLE_BIDI;
    ASSERT_TRUE(SetPrinterW(h, 2, reinterpret_cast<BYTE*>(&set2), 0));

    // The printer-wide device mode shows at both level 2 and level 8. Byte sizeof(DEVMODEW) + 15
    // is the 16th private byte, so its value shows that all the extra bytes were copied.
    for (DWORD level : {2u, 8u}) {
        auto buf = get_printer(h, level);
        DEVMODEW* dm = level == 2 ? reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode
                                  : reinterpret_cast<PRINTER_INFO_8W*>(buf.data())->pDevMode;
        ASSERT_NE(dm, nullptr);
        EXPECT_EQ(dm->dmPaperSize, 9);
        EXPECT_EQ(dm->dmDriverExtra, 16);
        EXPECT_EQ(reinterpret_cast<BYTE*>(dm)[sizeof(DEVMODEW) + 15], 0x5A);
    }
    auto again = get_printer(h, 2);
    // The BIDI attribute set in the same level 2 call persists as well.
    EXPECT_TRUE(reinterpret_cast<PRINTER_INFO_2W*>(again.data())->Attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI);

    // Per-user: none yet, then one for this user only.
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_9W*>(get_printer(h, 9).data())->pDevMode, nullptr);
    DEVMODEW mine = devmode(1);
    PRINTER_INFO_9W i9{&mine};
    ASSERT_TRUE(SetPrinterW(h, 9, reinterpret_cast<BYTE*>(&i9), 0));
    auto u9 = get_printer(h, 9);
    ASSERT_NE(reinterpret_cast<PRINTER_INFO_9W*>(u9.data())->pDevMode, nullptr);
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_9W*>(u9.data())->pDevMode->dmPaperSize, 1);
    // Level 9 is stored per user name from the sandbox profile, so after the switch the paper code
    // 1 saved above no longer shows.
    prt::sandbox::profile_set("system", "UserName", "someone-else");
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_9W*>(get_printer(h, 9).data())->pDevMode, nullptr);

    DEVMODEW broken = devmode(1);
    // A dmSize of 10 cannot cover the structure's fixed fields, and the set fails with
    // ERROR_INVALID_PARAMETER.
    broken.dmSize = 10;
    PRINTER_INFO_8W i8{&broken};
    EXPECT_FALSE(SetPrinterW(h, 8, reinterpret_cast<BYTE*>(&i8), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(SpoolerTest, EnumPrintersLocalAndConnections) {
    struct Case {
        DWORD flags;
        DWORD level;
        std::vector<std::u16string> names;
    } cases[] = {
        {PRINTER_ENUM_LOCAL, 1, {u"Another", u"Demo Printer"}},
        {PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, 2, {u"Another", u"Demo Printer"}},
        {PRINTER_ENUM_LOCAL, 4, {u"Another", u"Demo Printer"}},
        {PRINTER_ENUM_LOCAL, 5, {u"Another", u"Demo Printer"}},
        {PRINTER_ENUM_CONNECTIONS, 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // count starts at 7 so the check below shows that the size query resets it to 0.
        DWORD need = 0, count = 7;
        BOOL ok = EnumPrintersW(c.flags, nullptr, c.level, nullptr, 0, &need, &count);
        EXPECT_EQ(count, 0u);
        // An empty result needs no bytes, so the size query is only required to fail when there
        // are printers to return.
        if (!c.names.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        }
        // One spare byte is allocated, but the call is given exactly need bytes.
        std::vector<BYTE> buf(need + 1);
        ASSERT_TRUE(EnumPrintersW(c.flags, nullptr, c.level, buf.data(), need, &need, &count));
        // Another comes before Demo Printer even though Demo Printer was added first. With no
        // connections present, adding PRINTER_ENUM_CONNECTIONS changes nothing, and asking for
        // connections alone yields none.
        ASSERT_EQ(count, c.names.size());
        for (DWORD i = 0; i < count; ++i) {
            const WCHAR* name = nullptr;
            switch (c.level) {
                case 1: name = reinterpret_cast<PRINTER_INFO_1W*>(buf.data())[i].pName; break;
                case 2: name = reinterpret_cast<PRINTER_INFO_2W*>(buf.data())[i].pPrinterName; break;
                case 4: name = reinterpret_cast<PRINTER_INFO_4W*>(buf.data())[i].pPrinterName; break;
                case 5: name = reinterpret_cast<PRINTER_INFO_5W*>(buf.data())[i].pPrinterName; break;
            }
            EXPECT_EQ(std::u16string(name), c.names[i]);
        }
    }
    EXPECT_EQ(SpoolerAdmin::list_printers(), (std::vector<std::u16string>{u"Another", u"Demo Printer"}));
    // remove_printer matches the name without case.
    EXPECT_TRUE(SpoolerAdmin::remove_printer(u"ANOTHER"));
    EXPECT_EQ(SpoolerAdmin::list_printers(), (std::vector<std::u16string>{u"Demo Printer"}));
}

TEST_F(SpoolerTest, PrinterDataIsATypedCaseInsensitiveTree) {
    HANDLE h = open(u"Demo Printer");
    std::u16string sz = u"Tray 2";
    DWORD dw = 10;
    // Sizes are in bytes and include the terminator: "Tray 2" is 7 units, so 14 bytes.
    ASSERT_EQ(SetPrinterDataExW(h, u"PrinterDriverData\\Features", u"InputBin", REG_SZ,
                                reinterpret_cast<BYTE*>(sz.data()), static_cast<DWORD>((sz.size() + 1) * 2)),
              ERROR_SUCCESS);
    ASSERT_EQ(SetPrinterDataExW(h, u"PrinterDriverData\\Features", u"Copies", REG_DWORD,
                                reinterpret_cast<BYTE*>(&dw), 4),
              ERROR_SUCCESS);
    // SetPrinterDataW takes no key name, and the value is read back later through GetPrinterDataW.
    ASSERT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(u"Model"), REG_DWORD, reinterpret_cast<BYTE*>(&dw), 4),
              ERROR_SUCCESS);
    // This creates the DsSpooler key. Only its existence matters, for the key listing below and
    // for the isolation check on Another.
    ASSERT_EQ(SetPrinterDataExW(h, u"DsSpooler", u"location", REG_SZ, reinterpret_cast<BYTE*>(sz.data()), 2),
              ERROR_SUCCESS);

    struct Case {
        const char16_t* key;
        const char16_t* value;
        DWORD size;
        DWORD result;
        DWORD needed;
    } cases[] = {
        {u"printerdriverdata\\FEATURES", u"inputbin", 0, ERROR_MORE_DATA, 14},
        {u"PrinterDriverData\\Features", u"InputBin", 13, ERROR_MORE_DATA, 14},
        {u"PrinterDriverData\\Features", u"InputBin", 14, ERROR_SUCCESS, 14},
        {u"PrinterDriverData\\Features", u"COPIES", 4, ERROR_SUCCESS, 4},
        {u"PrinterDriverData\\Features", u"Missing", 64, ERROR_FILE_NOT_FOUND, 0},
        {u"NoSuchKey", u"InputBin", 64, ERROR_FILE_NOT_FOUND, 0},
        {u"", u"InputBin", 64, ERROR_INVALID_PARAMETER, 0},
    };
    // Key and value names match without case. A size of 13 is one short of 14 and gives
    // ERROR_MORE_DATA with needed 14. A missing value or key gives ERROR_FILE_NOT_FOUND with
    // needed 0, and an empty key gives ERROR_INVALID_PARAMETER.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key)));
        BYTE buf[64];
        DWORD type = 0, needed = 0;
        // A zero size passes a null buffer, and the call must still report the needed size.
        EXPECT_EQ(GetPrinterDataExW(h, c.key, c.value, &type, c.size ? buf : nullptr, c.size, &needed), c.result);
        EXPECT_EQ(needed, c.needed);
    }
    BYTE buf[8];
    DWORD type = 0, needed = 0;
    // "MODEL" finds the value stored as "Model", and a REG_DWORD needs 4 bytes.
    ASSERT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"MODEL"), &type, buf, sizeof(buf), &needed), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(needed, 4u);

    // Keys: sub-keys of a key as a multi-string, with the size protocol.
    DWORD cb = 0;
    // An empty key name means the root. cb is reported in bytes, so it is halved to get a WCHAR
    // count.
    EXPECT_EQ(EnumPrinterKeyW(h, u"", nullptr, 0, &cb), static_cast<DWORD>(ERROR_MORE_DATA));
    std::vector<WCHAR> keys(cb / 2);
    ASSERT_EQ(EnumPrinterKeyW(h, u"", keys.data(), cb, &cb), ERROR_SUCCESS);
    // DsSpooler is listed before PrinterDriverData although it was created later, so keys do not
    // come back in creation order.
    EXPECT_EQ(multi_sz(keys.data()), (std::vector<std::u16string>{u"DsSpooler", u"PrinterDriverData"}));
    // The root-sized buffer is reused; the single name Features is shorter than the root list, so
    // it fits.
    ASSERT_EQ(EnumPrinterKeyW(h, u"PrinterDriverData", keys.data(), static_cast<DWORD>(keys.size() * 2), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(multi_sz(keys.data()), std::vector<std::u16string>{u"Features"});
    // An unknown key fails with ERROR_FILE_NOT_FOUND even with a zero buffer, rather than with a
    // size error.
    EXPECT_EQ(EnumPrinterKeyW(h, u"Nope", keys.data(), 0, &cb), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Values of a key in creation order.
    DWORD count = 0;
    EXPECT_EQ(EnumPrinterDataExW(h, u"PrinterDriverData\\Features", nullptr, 0, &cb, &count),
              static_cast<DWORD>(ERROR_MORE_DATA));
    std::vector<BYTE> vals(cb);
    ASSERT_EQ(EnumPrinterDataExW(h, u"PrinterDriverData\\Features", vals.data(), cb, &cb, &count), ERROR_SUCCESS);
    ASSERT_EQ(count, 2u);
    // The records come first in vals, and their name and data pointers point further into the same
    // buffer.
    auto* ev = reinterpret_cast<PRINTER_ENUM_VALUESW*>(vals.data());
    EXPECT_EQ(std::u16string(ev[0].pValueName), u"InputBin");
    // cbValueName counts bytes including the terminator: "InputBin" is 9 units, so 18 bytes.
    EXPECT_EQ(ev[0].cbValueName, 18u);
    EXPECT_EQ(ev[0].dwType, REG_SZ);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(ev[0].pData)), u"Tray 2");
    EXPECT_EQ(std::u16string(ev[1].pValueName), u"Copies");
    EXPECT_EQ(*reinterpret_cast<DWORD*>(ev[1].pData), 10u);

    // The delete matches "copies" without case; the second delete finds nothing.
    EXPECT_EQ(DeletePrinterDataExW(h, u"PrinterDriverData\\Features", u"copies"), ERROR_SUCCESS);
    EXPECT_EQ(DeletePrinterDataExW(h, u"PrinterDriverData\\Features", u"copies"),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Deleting PrinterDriverData also removes its sub-key Features, as the read below shows.
    EXPECT_EQ(DeletePrinterKeyW(h, u"PrinterDriverData"), ERROR_SUCCESS);
    EXPECT_EQ(GetPrinterDataExW(h, u"PrinterDriverData\\Features", u"InputBin", &type, buf, sizeof(buf), &needed),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Another printer's data is its own.
    HANDLE other = open(u"Another");
    EXPECT_EQ(GetPrinterDataExW(other, u"DsSpooler", u"location", &type, buf, sizeof(buf), &needed),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(SpoolerTest, EnumPrinterDataReportsMaximumSizesThenEachValue) {
    HANDLE h = open(u"Demo Printer");
    DWORD dw = 3;
    std::u16string longer = u"a longer string value";
    ASSERT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(u"A"), REG_DWORD, reinterpret_cast<BYTE*>(&dw), 4), ERROR_SUCCESS);
    ASSERT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(u"LongName"), REG_SZ, reinterpret_cast<BYTE*>(longer.data()),
                              static_cast<DWORD>((longer.size() + 1) * 2)),
              ERROR_SUCCESS);
    DWORD cb_name = 0, cb_data = 0, type = 0;
    // At index 0 with zero-size buffers the call succeeds and reports the largest name and data
    // over all values. "LongName" is 9 units (18 bytes), and the 21-character string is 22 units
    // (44 bytes).
    ASSERT_EQ(EnumPrinterDataW(h, 0, nullptr, 0, &cb_name, &type, nullptr, 0, &cb_data), ERROR_SUCCESS);
    EXPECT_EQ(cb_name, 18u);
    EXPECT_EQ(cb_data, 44u);
    std::vector<WCHAR> name(cb_name / 2);
    std::vector<BYTE> data(cb_data);
    std::vector<std::u16string> seen;
    for (DWORD i = 0;; ++i) {
        DWORD n = 0, d = 0;
        // Buffers sized from that probe fit every value, so each index returns success until
        // ERROR_NO_MORE_ITEMS.
        DWORD e = EnumPrinterDataW(h, i, name.data(), cb_name, &n, &type, data.data(), cb_data, &d);
        if (e == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(e, ERROR_SUCCESS);
        seen.emplace_back(name.data());
    }
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"A", u"LongName"}));
    DWORD n = 0, d = 0;
    // A 4-byte data buffer is too small for index 1's 44 bytes; d still reports the full 44.
    EXPECT_EQ(EnumPrinterDataW(h, 1, name.data(), cb_name, &n, &type, data.data(), 4, &d),
              static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(d, 44u);
}

TEST_F(SpoolerTest, FormsBuiltInThenUserWithRightsFromTheProfile) {
    HANDLE h = open(u"Demo Printer");
    // Each form's name is copied into a string while the buffer is still alive, and count gives
    // the number of records at the start of the buffer.
    auto forms = [&] {
        DWORD need = 0, count = 0;
        EXPECT_FALSE(EnumFormsW(h, 1, nullptr, 0, &need, &count));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        std::vector<BYTE> buf(need);
        EXPECT_TRUE(EnumFormsW(h, 1, buf.data(), need, &need, &count));
        std::vector<FORM_INFO_1W> out(reinterpret_cast<FORM_INFO_1W*>(buf.data()),
                                      reinterpret_cast<FORM_INFO_1W*>(buf.data()) + count);
        std::vector<std::pair<std::u16string, FORM_INFO_1W>> named;
        for (auto& f : out) named.emplace_back(f.pName, f);
        return named;
    };
    auto builtin = forms();
    ASSERT_EQ(builtin.size(), 116u);  // paper codes 1..118 without the two reserved ones
    EXPECT_EQ(builtin[0].first, u"Letter");
    // Form sizes are in thousandths of a millimetre: 215900 is 215.9 mm.
    EXPECT_EQ(builtin[0].second.Size.cx, 215900);
    EXPECT_EQ(builtin[0].second.Flags, FORM_BUILTIN);
    // A4 is paper code 9 and sits at index 8, because codes 1 to 8 all come before it.
    EXPECT_EQ(builtin[8].first, u"A4");
    EXPECT_EQ(builtin[8].second.Size.cy, 297000);
    // The built-in imageable area spans the whole sheet.
    EXPECT_EQ(builtin[8].second.ImageableArea.right, 210000);
    EXPECT_EQ(builtin[8].second.ImageableArea.bottom, 297000);
    EXPECT_EQ(builtin.back().first, u"PRC Envelope #10 Rotated");

    struct Code {
        int code;
        const char16_t* name;
        LONG cx, cy;
    } codes[] = {{1, u"Letter", 215900, 279400}, {9, u"A4", 210000, 297000}, {20, u"Envelope #10", 104775, 241300},
                 {27, u"Envelope DL", 110000, 220000}, {66, u"A2", 420000, 594000}, {70, u"A6", 105000, 148000}};
    for (const auto& c : codes) {
        // builtin_form looks a form up by paper code and returns its name and size in the same
        // units.
        const prt::BuiltinForm* f = prt::builtin_form(c.code);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::u16string(f->name), c.name);
        EXPECT_EQ(f->width, c.cx);
        EXPECT_EQ(f->height, c.cy);
    }
    // 0 and 119 lie outside codes 1 to 118, and 48 is one of the codes with no form.
    EXPECT_EQ(prt::builtin_form(0), nullptr);
    EXPECT_EQ(prt::builtin_form(48), nullptr);
    EXPECT_EQ(prt::builtin_form(119), nullptr);

    FORM_INFO_1W custom{FORM_USER, const_cast<LPWSTR>(u"My Label"), {50000, 30000}, {0, 0, 50000, 30000}};
    ASSERT_TRUE(AddFormW(h, 1, reinterpret_cast<BYTE*>(&custom)));
    // Adding the same name twice fails with ERROR_FILE_EXISTS.
    EXPECT_FALSE(AddFormW(h, 1, reinterpret_cast<BYTE*>(&custom)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    FORM_INFO_1W a4 = custom;
    a4.pName = const_cast<LPWSTR>(u"a4");
    // "a4" collides with the built-in A4, because form names compare without case.
    EXPECT_FALSE(AddFormW(h, 1, reinterpret_cast<BYTE*>(&a4)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    FORM_INFO_1W bad = custom;
    bad.pName = const_cast<LPWSTR>(u"Bad");
    // An imageable right edge of 60000 extends past the 50000 width and gives
    // ERROR_INVALID_FORM_SIZE.
    bad.ImageableArea.right = 60000;
    EXPECT_FALSE(AddFormW(h, 1, reinterpret_cast<BYTE*>(&bad)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FORM_SIZE));

    auto with_user = forms();
    ASSERT_EQ(with_user.size(), 117u);
    // User forms are listed after all the built-ins and carry FORM_USER.
    EXPECT_EQ(with_user.back().first, u"My Label");
    EXPECT_EQ(with_user.back().second.Flags, FORM_USER);

    DWORD need = 0;
    // GetFormW matches "my label" without case and follows the same size query protocol.
    EXPECT_FALSE(GetFormW(h, const_cast<LPWSTR>(u"my label"), 1, nullptr, 0, &need));
    std::vector<BYTE> one(need);
    ASSERT_TRUE(GetFormW(h, const_cast<LPWSTR>(u"my label"), 1, one.data(), need, &need));
    EXPECT_EQ(reinterpret_cast<FORM_INFO_1W*>(one.data())->Size.cy, 30000);
    EXPECT_FALSE(GetFormW(h, const_cast<LPWSTR>(u"None"), 1, one.data(), need, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FORM_NAME));

    custom.Size.cy = 40000;
    custom.ImageableArea.bottom = 40000;
    // SetFormW also matches the name without case; it changes the height to 40000 along with the
    // imageable bottom.
    ASSERT_TRUE(SetFormW(h, const_cast<LPWSTR>(u"MY LABEL"), 1, reinterpret_cast<BYTE*>(&custom)));
    // A built-in form cannot be deleted; the refusal is reported as ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(DeleteFormW(h, const_cast<LPWSTR>(u"Letter")));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The profile rights are read at call time. AddFormRight 0 denies adding, and SetFormRight 0
    // denies both changing and deleting until it is set back to 1.
    prt::sandbox::profile_set("spooler", "AddFormRight", "0");
    FORM_INFO_1W second = custom;
    second.pName = const_cast<LPWSTR>(u"Second");
    EXPECT_FALSE(AddFormW(h, 1, reinterpret_cast<BYTE*>(&second)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    prt::sandbox::profile_set("spooler", "SetFormRight", "0");
    EXPECT_FALSE(SetFormW(h, const_cast<LPWSTR>(u"My Label"), 1, reinterpret_cast<BYTE*>(&custom)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFormW(h, const_cast<LPWSTR>(u"My Label")));
    prt::sandbox::profile_set("spooler", "SetFormRight", "1");
    EXPECT_TRUE(DeleteFormW(h, const_cast<LPWSTR>(u"My Label")));
    // Only the built-ins remain after the user form is deleted.
    EXPECT_EQ(forms().size(), 116u);
}

TEST_F(SpoolerTest, JobBytesAreCapturedInTheSpoolFile) {
    HANDLE h = open(u"Demo Printer", PRINTER_ACCESS_USE);
    DWORD written = 0;
    // WritePrinter before StartDocPrinter fails with ERROR_SPL_NO_STARTDOC.
    EXPECT_FALSE(WritePrinter(h, const_cast<char*>("x"), 1, &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));

    DOC_INFO_1W doc{const_cast<LPWSTR>(u"Report.txt"), nullptr, const_cast<LPWSTR>(u"RAW")};
    DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&doc));
    ASSERT_NE(job, 0u);
    // A second StartDocPrinter on a handle that already has a document open returns job 0.
    EXPECT_EQ(StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&doc)), 0u);
    // The first page begins with an escape and a PJL header. The second is built with an explicit
    // length of 14 so that its embedded NUL is kept.
    const std::string pages[] = {"\x1b%-12345X@PJL\r\n", std::string("page two\0bytes", 14)};
    for (const auto& page : pages) {
        ASSERT_TRUE(StartPagePrinter(h));
        ASSERT_TRUE(WritePrinter(h, const_cast<char*>(page.data()), static_cast<DWORD>(page.size()), &written));
        EXPECT_EQ(written, page.size());
        ASSERT_TRUE(EndPagePrinter(h));
    }
    ASSERT_TRUE(EndDocPrinter(h));
    // The spool file is named by job id under dir_/spool and holds exactly the bytes written, with
    // nothing added between pages.
    EXPECT_EQ(slurp(dir_ + "/spool/" + std::to_string(job) + ".spl"), pages[0] + pages[1]);

    DWORD need = 0;
    EXPECT_FALSE(GetJobW(h, job, 2, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(GetJobW(h, job, 2, buf.data(), need, &need));
    auto* j2 = reinterpret_cast<JOB_INFO_2W*>(buf.data());
    EXPECT_EQ(j2->JobId, job);
    EXPECT_EQ(std::u16string(j2->pDocument), u"Report.txt");
    EXPECT_EQ(std::u16string(j2->pUserName), u"user");
    EXPECT_EQ(std::u16string(j2->pMachineName), u"\\\\PRTHOST");
    EXPECT_EQ(std::u16string(j2->pPrinterName), u"Demo Printer");
    EXPECT_EQ(std::u16string(j2->pDriverName), u"Demo Color MFP");
    // TotalPages counts the two StartPagePrinter/EndPagePrinter pairs, and Size is the byte total
    // of both pages.
    EXPECT_EQ(j2->TotalPages, 2u);
    EXPECT_EQ(j2->Size, pages[0].size() + pages[1].size());
    ASSERT_TRUE(GetJobW(h, job, 1, buf.data(), need, &need));
    EXPECT_EQ(std::u16string(reinterpret_cast<JOB_INFO_1W*>(buf.data())->pDatatype), u"RAW");
    // An unknown job id fails with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(GetJobW(h, job + 100, 1, buf.data(), need, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // An aborted job leaves nothing behind.
    DWORD second = StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&doc));
    ASSERT_NE(second, 0u);
    // Data is written without StartPagePrinter, inside the open document.
    ASSERT_TRUE(WritePrinter(h, const_cast<char*>("abc"), 3, &written));
    ASSERT_TRUE(AbortPrinter(h));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/spool/" + std::to_string(second) + ".spl"));
    // The aborted job can no longer be queried, and with no document open EndDocPrinter fails with
    // ERROR_SPL_NO_STARTDOC.
    EXPECT_FALSE(GetJobW(h, second, 1, buf.data(), need, &need));
    EXPECT_FALSE(EndDocPrinter(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
}

TEST_F(SpoolerTest, RegtoolExportsAndImportsPrinterData) {
    HANDLE h = open(u"Demo Printer");
    DWORD dw = 2;
    ASSERT_EQ(SetPrinterDataExW(h, u"PrinterDriverData\\Features", u"Duplex", REG_DWORD, reinterpret_cast<BYTE*>(&dw),
                                4),
              ERROR_SUCCESS);
    // PRT_BINARY_DIR is supplied by the build and locates the regtool binary.
    const std::string tool = std::string(PRT_BINARY_DIR) + "/bin/regtool";
    // Runs a shell command, collects its standard output and expects exit status 0.
    auto run = [](const std::string& cmd) {
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << cmd;
        return out;
    };
    // Export lists every key on the path, including PrinterDriverData, which has no values of its
    // own. DWORDs are written as 0x plus 8 hex digits.
    EXPECT_EQ(run(tool + " export --printer 'Demo Printer'"),
              "[PrinterDriverData]\n[PrinterDriverData\\Features]\n\"Duplex\"=dword:0x00000002\n");
    write(dir_ + "/data.txt", "[PrinterDriverData\\Features]\n\"Duplex\"=dword:0x00000001\n\"Media\"=sz:\"Plain\"\n");
    // Another needs no shell quoting. Only the Media value is checked afterwards.
    run(tool + " import --printer Another " + dir_ + "/data.txt");
    HANDLE other = open(u"Another");
    DWORD type = 0, need = 0;
    BYTE buf[16];
    ASSERT_EQ(GetPrinterDataExW(other, u"PrinterDriverData\\Features", u"Media", &type, buf, sizeof(buf), &need),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf)), u"Plain");
}

}  // namespace
