/*
 * Exercises the registry emulation through its Win32-style calls inside a per-test sandbox, and
 * drives the regtool command-line program against the same data. The RegistryTest fixture makes a
 * fresh temporary sandbox in SetUp and removes it in TearDown. As
 * HandlesGoStaleWhenTheSandboxChanges shows, a sandbox made with make_temp or selected with use
 * becomes the one every later registry call works on, and handles opened in another one stop
 * working. The static helpers wrap the wide-character calls so each test states only the behaviour
 * it checks. RegtoolTest reuses that fixture, runs the built tool through a pipe, and compares its
 * output with what the API reads back.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "win/registry.h"

namespace {

class RegistryTest : public ::testing::Test {
protected:
    // Each test starts from its own fresh sandbox, so keys written by one test are not seen by the
    // next; dir_ keeps its path for tests that must select it again with use.
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }

    // Creates or opens path under root with full access and returns the handle, or nullptr after
    // recording a failure; EXPECT is used rather than ASSERT because gtest's fatal assertions only
    // compile in functions returning void.
    HKEY create(HKEY root, const char16_t* path) {
        HKEY h = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
        return h;
    }
    // The byte count includes the UTF-16 terminator: u"A4" is stored as (2 + 1) * 2 = 6 bytes.
    static LONG set_sz(HKEY h, const char16_t* name, std::u16string value) {
        return RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * 2));
    }
    // Stores the four bytes of v as a REG_DWORD.
    static LONG set_dword(HKEY h, const char16_t* name, DWORD v) {
        return RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    }
    // Collects subkey names by index until ERROR_NO_MORE_ITEMS. cch must be reset to the buffer
    // size before each call because the call overwrites it with the length of the name it wrote,
    // which excludes the terminator; any other error is recorded and ends the loop so it cannot
    // spin on the same index.
    static std::vector<std::u16string> subkeys(HKEY h) {
        std::vector<std::u16string> out;
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            DWORD cch = 256;
            LONG e = RegEnumKeyExW(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
            if (e == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(e, ERROR_SUCCESS);
            if (e != ERROR_SUCCESS) break;
            out.emplace_back(name, cch);
        }
        return out;
    }
    // Same walk as subkeys but over value names, so the result is in the order RegEnumValueW hands
    // out indices.
    static std::vector<std::u16string> value_names(HKEY h) {
        std::vector<std::u16string> out;
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            DWORD cch = 256;
            LONG e = RegEnumValueW(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
            if (e == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(e, ERROR_SUCCESS);
            if (e != ERROR_SUCCESS) break;
            out.emplace_back(name, cch);
        }
        return out;
    }
    // Reads a REG_DWORD from root\path, where path may be nullptr to read root itself, and returns
    // 0 when the read fails; callers that must tell a stored 0 from a failure pass err to get
    // RegGetValueW's result.
    static DWORD get_dword(HKEY root, const char16_t* path, const char16_t* name, LONG* err = nullptr) {
        DWORD v = 0, size = sizeof(v);
        LONG e = RegGetValueW(root, path, name, RRF_RT_REG_DWORD, nullptr, &v, &size);
        if (err) *err = e;
        return v;
    }

    // Host path of this test's sandbox, kept so a test that switches away can return to it with
    // prt::sandbox::use.
    std::string dir_;
};

TEST_F(RegistryTest, NamesCompareCaseInsensitivelyAndKeepTheirSpelling) {
    HKEY h = create(HKEY_CURRENT_USER, u"Software\\MyCompany\\Driver");
    ASSERT_EQ(set_sz(h, u"PaperSize", u"A4"), ERROR_SUCCESS);
    RegCloseKey(h);

    HKEY o = nullptr;
    // Every component of the path is spelled in a different case from the one it was created with,
    // so each level of the lookup must fold case.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\mycompany\\DRIVER", 0, KEY_READ, &o), ERROR_SUCCESS);
    WCHAR buf[16];
    DWORD size = sizeof(buf), type = 0;
    // Value names fold case too; size is in bytes, and buf's 16 WCHARs are enough for "A4" and its
    // terminator.
    ASSERT_EQ(RegQueryValueExW(o, u"papersize", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::u16string(buf), u"A4");
    // Setting it again under another spelling replaces the value and keeps the first spelling.
    HKEY w = create(HKEY_CURRENT_USER, u"software\\MYCOMPANY\\driver");
    ASSERT_EQ(set_sz(w, u"PAPERSIZE", u"Letter"), ERROR_SUCCESS);
    // o was opened before w wrote, so it must see the new value at once; the listed name keeps the
    // spelling of its first creation.
    EXPECT_EQ(value_names(o), std::vector<std::u16string>{u"PaperSize"});
    HKEY sw = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software", 0, KEY_READ, &sw), ERROR_SUCCESS);
    // Only one entry is expected because "software" and "MYCOMPANY" folded onto the keys made
    // first, so no second key appeared beside them.
    EXPECT_EQ(subkeys(sw), std::vector<std::u16string>{u"MyCompany"});
    RegCloseKey(sw);
    RegCloseKey(w);
    RegCloseKey(o);
}

TEST_F(RegistryTest, CreateReportsDispositionAndMakesIntermediateKeys) {
    HKEY h = nullptr;
    DWORD disp = 0;
    // The sandbox has no A yet, so the first create reports REG_CREATED_NEW_KEY and makes A and
    // A\B on the way to C.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    RegCloseKey(h);
    // The same path in another case names the key just made.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"a\\b\\c", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    RegCloseKey(h);
    HKEY mid = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A\\B", 0, KEY_READ, &mid), ERROR_SUCCESS);
    RegCloseKey(mid);
    // A failed open writes nullptr to the handle, even though mid held a closed handle before.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A\\X", 0, KEY_READ, &mid), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(mid, nullptr);
    // A value never handed out as a handle is refused rather than closed.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234))), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, ClassesRootIsMachineSoftwareClasses) {
    // Writes through HKEY_CLASSES_ROOT must land under HKEY_LOCAL_MACHINE\Software\Classes, which
    // the read below checks directly.
    HKEY h = create(HKEY_CLASSES_ROOT, u"CLSID\\{1}");
    // A nullptr value name sets the key's default value, which reads back under the empty name.
    ASSERT_EQ(set_sz(h, nullptr, u"server.dll"), ERROR_SUCCESS);
    RegCloseKey(h);
    WCHAR buf[32];
    DWORD size = sizeof(buf);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{1}", u"", RRF_RT_REG_SZ, nullptr, buf,
                           &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(buf), u"server.dll");
}

TEST_F(RegistryTest, SubKeysEnumerateInFoldedOrderValuesInCreationOrder) {
    HKEY h = create(HKEY_CURRENT_USER, u"Order");
    for (const char16_t* k : {u"beta", u"Alpha", u"gamma", u"ALPHA2", u"_x", u"Zulu"}) RegCloseKey(create(h, k));
    // Subkeys come back sorted with names folded to upper case: "_x" sorts after "Zulu" because
    // '_' (0x5F) is above 'Z' (0x5A), while folding to lower case would have put it first, below
    // 'a' (0x61).
    EXPECT_EQ(subkeys(h), (std::vector<std::u16string>{u"Alpha", u"ALPHA2", u"beta", u"gamma", u"Zulu", u"_x"}));

    // Values, unlike subkeys, are not sorted: they keep creation order, zeta, Alpha, mid.
    for (const char16_t* v : {u"zeta", u"Alpha", u"mid"}) ASSERT_EQ(set_dword(h, v, 1), ERROR_SUCCESS);
    ASSERT_EQ(set_dword(h, u"ALPHA", 2), ERROR_SUCCESS);  // set again: keeps its place
    ASSERT_EQ(RegDeleteValueW(h, u"zeta"), ERROR_SUCCESS);
    ASSERT_EQ(set_dword(h, u"zeta", 3), ERROR_SUCCESS);  // deleted and made anew: goes last
    EXPECT_EQ(value_names(h), (std::vector<std::u16string>{u"Alpha", u"mid", u"zeta"}));
    // A nullptr path reads from h itself, and the lookup folds case, so "alpha" finds the value
    // last set to 2.
    EXPECT_EQ(get_dword(h, nullptr, u"alpha"), 2u);
    RegCloseKey(h);
}

TEST_F(RegistryTest, QueryValueSizeProtocol) {
    HKEY h = create(HKEY_CURRENT_USER, u"Sizes");
    ASSERT_EQ(set_sz(h, u"Name", u"Hello"), ERROR_SUCCESS);  // 12 bytes with the terminator
    // Each case gives whether a buffer is passed, the size passed in, and the result and size
    // expected back.
    struct Case {
        bool with_buffer;
        DWORD in_size;
        LONG result;
        DWORD out_size;
    } cases[] = {
        {false, 0, ERROR_SUCCESS, 12},  // size query
        {false, 3, ERROR_SUCCESS, 12},
        {true, 0, ERROR_MORE_DATA, 12},
        {true, 11, ERROR_MORE_DATA, 12},
        {true, 12, ERROR_SUCCESS, 12},
        {true, 40, ERROR_SUCCESS, 12},
    };
    // Without a buffer the call is a size query whatever size comes in; with a buffer shorter than
    // 12 bytes it fails with ERROR_MORE_DATA, still reports the 12 needed and the type, and leaves
    // the buffer as it was.
    for (const auto& c : cases) {
        BYTE buf[40];
        // The 0xAA fill lets the ERROR_MORE_DATA cases prove that not even the first byte was
        // written.
        std::memset(buf, 0xAA, sizeof(buf));
        DWORD size = c.in_size, type = 0;
        EXPECT_EQ(RegQueryValueExW(h, u"name", nullptr, &type, c.with_buffer ? buf : nullptr, &size), c.result)
            << c.in_size;
        EXPECT_EQ(size, c.out_size);
        EXPECT_EQ(type, REG_SZ);
        if (c.result == ERROR_SUCCESS && c.with_buffer) {
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf)), u"Hello");
        }
        if (c.result == ERROR_MORE_DATA) {
            EXPECT_EQ(buf[0], 0xAA);
        }
    }
    DWORD size = 4;
    // A missing value is ERROR_FILE_NOT_FOUND even for a size query.
    EXPECT_EQ(RegQueryValueExW(h, u"Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    BYTE b[4];
    // A buffer with no size to bound it is refused outright.
    EXPECT_EQ(RegQueryValueExW(h, u"Name", nullptr, nullptr, b, nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(h);
}

TEST_F(RegistryTest, GetValueRestrictsTypesAndTerminatesStrings) {
    HKEY h = create(HKEY_CURRENT_USER, u"Typed");
    // Two characters and no terminator, stored as exactly 4 bytes, so RegGetValueW must add the
    // terminator itself when reading.
    const char16_t unterminated[] = {u'a', u'b'};
    ASSERT_EQ(RegSetValueExW(h, u"Raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated), 4), ERROR_SUCCESS);
    ASSERT_EQ(set_dword(h, u"D", 10), ERROR_SUCCESS);
    BYTE four[4] = {1, 0, 0, 0};
    ASSERT_EQ(RegSetValueExW(h, u"Bin4", 0, REG_BINARY, four, 4), ERROR_SUCCESS);
    // Bin3 holds only the first 3 of the four bytes, one short of a DWORD.
    ASSERT_EQ(RegSetValueExW(h, u"Bin3", 0, REG_BINARY, four, 3), ERROR_SUCCESS);
    uint64_t q = 0x1122334455667788ull;
    ASSERT_EQ(RegSetValueExW(h, u"Q", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&q), 8), ERROR_SUCCESS);
    // Each case names a value, the RRF_RT flags that limit which stored types are accepted, and
    // the expected result and byte count.
    struct Case {
        const char16_t* name;
        DWORD flags;
        LONG result;
        DWORD size;
    } cases[] = {
        {u"Raw", RRF_RT_REG_SZ, ERROR_SUCCESS, 6},  // a terminator is added
        {u"Raw", RRF_RT_REG_DWORD, ERROR_UNSUPPORTED_TYPE, 0},
        {u"D", RRF_RT_DWORD, ERROR_SUCCESS, 4},
        {u"D", RRF_RT_ANY, ERROR_SUCCESS, 4},
        {u"D", RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE, 0},
        {u"Bin4", RRF_RT_DWORD, ERROR_SUCCESS, 4},
        {u"Bin3", RRF_RT_DWORD, ERROR_DATATYPE_MISMATCH, 0},
        {u"Q", RRF_RT_QWORD, ERROR_SUCCESS, 8},
        {u"Q", RRF_RT_DWORD, ERROR_UNSUPPORTED_TYPE, 0},
        {u"None", RRF_RT_ANY, ERROR_FILE_NOT_FOUND, 0},
        {u"D", 0, ERROR_INVALID_PARAMETER, 0},
    };
    // A stored type outside the flags gives ERROR_UNSUPPORTED_TYPE; RRF_RT_DWORD also takes a
    // REG_BINARY, but only one of exactly 4 bytes, otherwise ERROR_DATATYPE_MISMATCH; flags of 0
    // allow no type at all and are ERROR_INVALID_PARAMETER. Sizes are compared only for successful
    // cases.
    for (const auto& c : cases) {
        BYTE buf[16] = {};
        DWORD size = sizeof(buf);
        EXPECT_EQ(RegGetValueW(h, nullptr, c.name, c.flags, nullptr, buf, &size), c.result)
            << static_cast<int>(c.flags);
        if (c.result == ERROR_SUCCESS) {
            EXPECT_EQ(size, c.size);
        }
    }
    DWORD size = 0;
    // The size query already counts the added terminator: 4 stored bytes plus 2 gives 6.
    EXPECT_EQ(RegGetValueW(h, nullptr, u"Raw", RRF_RT_REG_SZ, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    BYTE small[2];
    size = sizeof(small);
    // A 2-byte buffer is too small, and the full 6 needed is still reported.
    EXPECT_EQ(RegGetValueW(h, nullptr, u"Raw", RRF_RT_REG_SZ, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    RegCloseKey(h);
}

TEST_F(RegistryTest, EnumKeyNeedsRoomForTheNameAndTerminator) {
    HKEY h = create(HKEY_CURRENT_USER, u"Enum");
    RegCloseKey(create(h, u"Five5"));
    WCHAR name[8];
    // "Five5" has 5 characters and cch counts the terminator on the way in, so 5 fails and 6 is
    // the smallest that fits; on success cch comes back as 5, without the terminator.
    DWORD cch = 5;
    EXPECT_EQ(RegEnumKeyExW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    cch = 6;
    EXPECT_EQ(RegEnumKeyExW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(cch, 5u);
    EXPECT_EQ(std::u16string(name), u"Five5");
    cch = 8;
    EXPECT_EQ(RegEnumKeyExW(h, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    ASSERT_EQ(set_sz(h, u"LongerName", u"0123456789"), ERROR_SUCCESS);
    cch = 8;
    DWORD cb = 0;
    // "LongerName" is 10 characters and does not fit in 8.
    EXPECT_EQ(RegEnumValueW(h, 0, name, &cch, nullptr, nullptr, nullptr, &cb), ERROR_MORE_DATA);
    WCHAR vname[16];
    BYTE data[8];
    cch = 16;
    cb = sizeof(data);
    // The name fits this time, but the data "0123456789" is (10 + 1) * 2 = 22 bytes, more than the
    // 8 given, and cb reports the 22 needed.
    EXPECT_EQ(RegEnumValueW(h, 0, vname, &cch, nullptr, nullptr, data, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 22u);
    cch = 16;
    EXPECT_EQ(RegEnumValueW(h, 1, vname, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    DWORD subs = 0, max_sub = 0, vals = 0, max_name = 0, max_data = 0;
    // The maxima follow the enum rules: name lengths in characters without the terminator, data
    // size in bytes with it.
    ASSERT_EQ(RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, &subs, &max_sub, nullptr, &vals, &max_name, &max_data,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subs, 1u);
    EXPECT_EQ(max_sub, 5u);
    EXPECT_EQ(vals, 1u);
    EXPECT_EQ(max_name, 10u);
    EXPECT_EQ(max_data, 22u);
    RegCloseKey(h);
}

TEST_F(RegistryTest, DeleteKeyWithSubKeysIsRefusedDeleteTreeIsNot) {
    HKEY h = create(HKEY_CURRENT_USER, u"Tree\\Leaf\\Deep");
    ASSERT_EQ(set_dword(h, u"v", 1), ERROR_SUCCESS);
    RegCloseKey(h);
    HKEY tree = create(HKEY_CURRENT_USER, u"Tree");
    ASSERT_EQ(set_dword(tree, u"top", 1), ERROR_SUCCESS);
    // Tree still has the Leaf subkey, so a plain delete is refused with ERROR_ACCESS_DENIED; Deep
    // has a value but no subkeys, so deleting it below succeeds, through a path in another case.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Tree"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Tree\\Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"tree\\leaf\\deep"), ERROR_SUCCESS);
    // A new leaf gives the following RegDeleteTreeW something to remove.
    RegCloseKey(create(HKEY_CURRENT_USER, u"Tree\\Leaf\\Again"));

    // NULL sub-key: empties the key and keeps it.
    ASSERT_EQ(RegDeleteTreeW(tree, nullptr), ERROR_SUCCESS);
    // tree's handle still works after its contents go, and both its subkey and its value "top" are
    // gone.
    EXPECT_TRUE(subkeys(tree).empty());
    EXPECT_TRUE(value_names(tree).empty());
    RegCloseKey(create(HKEY_CURRENT_USER, u"Tree\\Leaf\\Again"));
    // Deleting by path removes Tree itself; the still-open handle then fails writes with
    // ERROR_KEY_DELETED, and the key is not made again, as the next delete shows.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"TREE"), ERROR_SUCCESS);
    EXPECT_EQ(set_dword(tree, u"x", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Tree"), ERROR_FILE_NOT_FOUND);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Tree\\Leaf", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    RegCloseKey(tree);
}

TEST_F(RegistryTest, ReadOnlyMachineHiveRefusesWrites) {
    // The key and value are made before the policy is set, so there is something to read once
    // writes are denied.
    HKEY h = create(HKEY_LOCAL_MACHINE, u"Software\\Vendor");
    ASSERT_EQ(set_dword(h, u"Existing", 7), ERROR_SUCCESS);
    RegCloseKey(h);
    // From here the sandbox profile denies writes to HKEY_LOCAL_MACHINE; each refusal below is a
    // different way of asking to write.
    prt::sandbox::profile_set("registry", "DenyWriteHKLM", "1");

    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_ACCESS_DENIED);
    // Asking for write access at open time is refused even though the key exists, while the
    // KEY_READ open below succeeds.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_ALL_ACCESS, &k), ERROR_ACCESS_DENIED);
    // Writing through the predefined root handle is refused the same way.
    EXPECT_EQ(set_dword(HKEY_LOCAL_MACHINE, u"x", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Vendor"), ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(get_dword(k, nullptr, u"Existing"), 7u);
    EXPECT_EQ(set_dword(k, u"Existing", 8), ERROR_ACCESS_DENIED);
    RegCloseKey(k);
    // The user hive stays writable; a read-only handle refuses writes there too.
    HKEY u = create(HKEY_CURRENT_USER, u"Software\\Vendor");
    EXPECT_EQ(set_dword(u, u"x", 1), ERROR_SUCCESS);
    HKEY r = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Vendor", 0, KEY_READ, &r), ERROR_SUCCESS);
    EXPECT_EQ(set_dword(r, u"x", 2), ERROR_ACCESS_DENIED);
    RegCloseKey(r);
    RegCloseKey(u);
}

TEST_F(RegistryTest, AnsiFormsRoundTrip) {
    HKEY h = nullptr;
    DWORD disp = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Ansi", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, &disp),
              ERROR_SUCCESS);
    const char text[] = "plain";
    // sizeof(text) is 6, so the ANSI value is stored with its terminator.
    ASSERT_EQ(RegSetValueExA(h, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)), ERROR_SUCCESS);
    RegCloseKey(h);
    WCHAR w[16];
    DWORD size = sizeof(w);
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Ansi", u"Text", RRF_RT_REG_SZ, nullptr, w, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(w), u"plain");
    // Read in wide form, the 6 characters take 12 bytes.
    EXPECT_EQ(size, 12u);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\ansi", 0, KEY_READ, &h), ERROR_SUCCESS);
    char a[16];
    size = 0;
    ASSERT_EQ(RegQueryValueExA(h, "TEXT", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // The ANSI query reports the narrow size, 6 bytes, not the 12 of the wide form.
    EXPECT_EQ(size, 6u);
    size = 3;
    // 3 bytes cannot hold the 6 needed.
    EXPECT_EQ(RegQueryValueExA(h, "TEXT", nullptr, nullptr, reinterpret_cast<BYTE*>(a), &size), ERROR_MORE_DATA);
    size = sizeof(a);
    ASSERT_EQ(RegQueryValueExA(h, "TEXT", nullptr, nullptr, reinterpret_cast<BYTE*>(a), &size), ERROR_SUCCESS);
    EXPECT_STREQ(a, "plain");
    RegCloseKey(h);
}

TEST_F(RegistryTest, ValueWrittenByOneProcessIsReadByAnother) {
    HKEY h = create(HKEY_CURRENT_USER, u"Shared");
    ASSERT_EQ(set_dword(h, u"FromParent", 1), ERROR_SUCCESS);
    // Parent and child run as separate processes after fork, so the test passes only if a value
    // set in one is visible in the other.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child reads what the parent wrote and answers with a value of its own.
        LONG e = 0;
        DWORD v = get_dword(HKEY_CURRENT_USER, u"Shared", u"FromParent", &e);
        // Exit codes 2 to 4 show which step failed, and _exit skips gtest's and the C library's
        // exit handlers in the child.
        if (e != ERROR_SUCCESS || v != 1) _exit(2);
        HKEY c = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Shared", 0, KEY_ALL_ACCESS, &c) != ERROR_SUCCESS) _exit(3);
        if (set_dword(c, u"FromChild", 42) != ERROR_SUCCESS) _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(get_dword(HKEY_CURRENT_USER, u"Shared", u"FromChild"), 42u);
    // Creation order holds across processes: the parent's value first, the child's after.
    EXPECT_EQ(value_names(h), (std::vector<std::u16string>{u"FromParent", u"FromChild"}));
    RegCloseKey(h);
}

TEST_F(RegistryTest, KilledProcessLosesNoCommittedValue) {
    int fds[2];
    // The pipe tells the parent when all 50 values are set, so the kill cannot land before the
    // writes finish.
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        HKEY c = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Crash", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &c, nullptr) !=
            ERROR_SUCCESS)
            _exit(3);
        for (DWORD i = 0; i < 50; ++i) {
            // Names are "v", the letter 'A' + i % 26 and the digit '0' + i / 26, so all 50 differ;
            // i = 49 gives 'A' + 23 = 'X' and '0' + 1, that is "vX1".
            std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                  static_cast<char16_t>(u'0' + i / 26);
            if (set_dword(c, name.c_str(), i) != ERROR_SUCCESS) _exit(4);
        }
        char done = 'x';
        if (write(fds[1], &done, 1) != 1) _exit(5);
        for (;;) pause();  // killed here, with the connection still open
    }
    close(fds[1]);
    char got = 0;
    ASSERT_EQ(read(fds[0], &got, 1), 1);
    close(fds[0]);
    // SIGKILL gives the child no chance to run any cleanup, so what follows sees only what each
    // set_dword had already committed.
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    // A fresh connection, as another process would open it.
    prt::sandbox::use(dir_);
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Crash", 0, KEY_READ, &h), ERROR_SUCCESS);
    DWORD count = 0;
    ASSERT_EQ(RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    // All 50 values survive, and the last one written holds 49.
    EXPECT_EQ(count, 50u);
    EXPECT_EQ(get_dword(h, nullptr, u"vX1"), 49u);
    RegCloseKey(h);
}

TEST_F(RegistryTest, HandlesGoStaleWhenTheSandboxChanges) {
    HKEY h = create(HKEY_CURRENT_USER, u"Before");
    // Making another sandbox switches the registry to it: h, opened in the old one, is now
    // ERROR_INVALID_HANDLE and Before does not exist.
    std::string other = prt::sandbox::make_temp();
    EXPECT_EQ(set_dword(h, u"x", 1), ERROR_INVALID_HANDLE);
    HKEY o = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Before", 0, KEY_READ, &o), ERROR_FILE_NOT_FOUND);
    prt::sandbox::remove_temp(other);
    // Selecting dir_ again brings the old key back, so its data stayed in the first sandbox.
    prt::sandbox::use(dir_);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Before", 0, KEY_READ, &o), ERROR_SUCCESS);
    RegCloseKey(o);
}

}  // namespace

namespace {

// Runs cmd through the shell and returns its standard output; an abnormal or nonzero exit appends
// "<exit N>" so a test can compare output and exit status as one string. Standard error is not
// captured, and a popen failure gives an empty string.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "<exit " + std::to_string(WEXITSTATUS(status)) + ">";
    return out;
}

// Same sandbox and helpers as RegistryTest, grouped apart for the command-line tool.
class RegtoolTest : public RegistryTest {};

// The text is written in the exact form export produces, so the round trip compares byte for byte:
// value lines in creation order, quotes and backslashes escaped inside strings, dword and qword in
// fixed-width hex, @ for the default value, and an empty subkey kept as a bare key line.
TEST_F(RegtoolTest, ExportedTextImportsBackToTheSameValues) {
    const std::string text =
        "[HKCU\\Software\\Vendor]\n"
        "\"Name\"=sz:\"a \\\"quoted\\\" back\\\\slash\"\n"
        "@=sz:\"default\"\n"
        "\"Count\"=dword:0x0000000a\n"
        "\"Big\"=qword:0x0000000100000002\n"
        "\"Blob\"=binary:0a0bff\n"
        "\"List\"=multi_sz:\"one\",\"two\"\n"
        "\"Empty\"=multi_sz:\n"
        "\"Path\"=expand_sz:\"%TEMP%\\\\x\"\n"
        "\"Odd\"=hex(1):4100\n"
        "[HKCU\\Software\\Vendor\\Sub]\n";
    const std::string file = dir_ + "/in.txt";
    {
        FILE* f = fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    const std::string tool = std::string(PRT_BINARY_DIR) + "/bin/regtool";
    // A clean import prints nothing and exits 0.
    ASSERT_EQ(run(tool + " import " + file), "");
    // "count" is spelled differently from "Count" in the file, so the lookup folds case.
    EXPECT_EQ(get_dword(HKEY_CURRENT_USER, u"Software\\Vendor", u"count"), 10u);
    WCHAR buf[64];
    DWORD size = sizeof(buf);
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Vendor", u"Name", RRF_RT_REG_SZ, nullptr, buf, &size),
              ERROR_SUCCESS);
    // The escaped quotes and backslash in the file are stored as plain characters.
    EXPECT_EQ(std::u16string(buf), u"a \"quoted\" back\\slash");
    // The shell removes one level of backslash escaping, so the tool receives the key path with
    // single backslashes.
    EXPECT_EQ(run(tool + " export HKCU\\\\Software\\\\Vendor"), text);

    // A value before any key line is refused.
    std::string bad = dir_ + "/bad.txt";
    FILE* f = fopen(bad.c_str(), "wb");
    fputs("\"v\"=dword:1\n", f);
    fclose(f);
    // Standard error is discarded; only the exit code 1 is checked.
    EXPECT_EQ(run(tool + " import " + bad + " 2>/dev/null"), "<exit 1>");
}

}  // namespace
