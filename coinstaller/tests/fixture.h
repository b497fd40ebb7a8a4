// A sandbox with a staged driver package, a stand-in installer, a driver in the spooler and
// a device information set whose selected driver is the package's INF.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "coinstaller.h"
#include "sandbox.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/setupapi.h"

namespace coinst_test {

namespace fs = std::filesystem;

// Decodes UTF-8: the lead byte gives the sequence length and keeps its payload bits, then each
// continuation byte adds 6 bits. For 0xC3 0xBC, 0x03 and 0x3C combine to 0xFC.
inline std::u16string u(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {  // UTF-8 of the test texts
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xF0) cp = c & 0x07, n = 4;
        else if (c >= 0xE0) cp = c & 0x0F, n = 3;
        else if (c >= 0xC0) cp = c & 0x1F, n = 2;
        // A sequence cut short at the end of the text stops early instead of reading past it.
        for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        // Code points above the BMP become a surrogate pair. 0x1F600 minus 0x10000 is 0xF600,
        // which splits into 0xD800+0x3D and 0xDC00+0x200.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// Each UTF-16 unit is encoded on its own in one to three bytes. For example, 0xFC becomes 0xC3
// 0xBC.
inline std::string u8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {  // the test texts stay in the BMP
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// One run of the stand-in installer: its arguments.
using InstallerRun = std::vector<std::string>;

class CoInstallerTest : public ::testing::Test {
protected:
    static constexpr const char* kDriverName = "Demo Color MFP";
    static constexpr const char* kRegKey = "SOFTWARE\\Demo\\CoInst";
    // The INF that make_device_set selects, written by write_inf under native("drv/x64/demo.inf").
    static constexpr const char16_t* kInfPath = u"C:\\drv\\x64\\demo.inf";
    // The installer that ResolveInstallerPath reaches from the demo.INI path written in SetUp.
    static constexpr const char16_t* kInstaller = u"C:\\Setup Files\\setup.exe";

    // The temporary directory comes first, because every later step writes inside it.
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        prt::sandbox::profile_set("clock", "SleepScale", "100");
        // A driver the spooler knows, so printers can be added.
        fs::path model = fs::path(dir_) / "model";
        fs::create_directories(model);
        std::ofstream(model / "driver.ini") << "[Driver]\nName=" << kDriverName << "\nDriverFile=prtrender.dll\n";
        // If the driver does not install, the test stops here, since no printer could be added
        // later.
        ASSERT_TRUE(prt::sandbox::SpoolerAdmin::install_driver(model.string()));
        // RegDriverRootPath points at kRegKey, so NEWPrinterName goes there and not under the
        // default key.
        write_inf(std::string("RegDriverRootPath = \"") + kRegKey + "\"\nOriginalInfSourcePath = \"C:\\drv\\x64\"\n");
        // Named after the INF with ".INI", as BuildInfIniPath expects. Its relative path climbs
        // two levels from the INF's folder to kInstaller.
        write("drv/x64/demo.INI", "[Installer]\r\nPath=..\\..\\Setup Files\\setup.exe\r\n");
        install_installer("Setup Files/setup.exe");
        make_device_set();
    }

    void TearDown() override {
        // Waits for every started process before removing the sandbox, so the installer's log is
        // complete when a test reads it.
        prt::wait_started_processes(INFINITE);
        // The set stays invalid when make_device_set failed, so it is destroyed only if it was
        // created.
        if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
        prt::sandbox::remove_temp(dir_);
    }

    fs::path native(const std::string& relative_below_c) const { return fs::path(dir_) / "fs" / "c" / relative_below_c; }

    void write(const std::string& relative, const std::string& text) {
        fs::path p = native(relative);
        fs::create_directories(p.parent_path());
        // Binary mode with truncation writes the text exactly, "\r\n" included, and replaces any
        // earlier content.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }

    // The package INF with the given "ZKCoInfo" lines.
    void write_inf(const std::string& coinfo) {
        write("drv/x64/demo.inf",
              "[Version]\nSignature=\"$Windows NT$\"\nClass=Printer\n\n[ZKCoInfo]\n" + coinfo +
                  "\n[Strings]\nMfg=\"Demo\"\n");
    }

    void install_installer(const std::string& relative) {
        fs::path p = native(relative);
        fs::create_directories(p.parent_path());
        // Copies the built setup_installer binary into place; overwriting allows a test to install
        // it again.
        fs::copy_file(fs::path(PRT_BINARY_DIR) / "bin" / "setup_installer", p, fs::copy_options::overwrite_existing);
    }

    void make_device_set() {
        static const GUID cls = {0x4d36e979, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
        set_ = SetupDiCreateDeviceInfoList(&cls, nullptr);
        ASSERT_NE(set_, INVALID_HANDLE_VALUE);
        dev_ = SP_DEVINFO_DATA{};
        dev_.cbSize = sizeof(dev_);
        // The device gets a root instance id in the same class as the set.
        ASSERT_TRUE(SetupDiCreateDeviceInfoW(set_, u"ROOT\\PRINTER\\0000", &cls, u"Demo", nullptr, 0, &dev_));
        prt::DriverChoice choice;
        choice.inf_path = kInfPath;
        choice.section = u"DEMO_MFP";
        choice.description = u(kDriverName);
        choice.manufacturer = u"Demo";
        choice.hardware_id = u"DemoDemo_Color_MFP";
        // After this, GetSelectedInfPath returns kInfPath for the device.
        ASSERT_TRUE(prt::select_driver(set_, &dev_, choice));
    }

    // Stores the major version as decimal text under system/OsMajor in the sandbox profile.
    void set_os_major(int major) { prt::sandbox::profile_set("system", "OsMajor", std::to_string(major)); }

    DWORD call(DI_FUNCTION f, COINSTALLER_CONTEXT_DATA& ctx) { return CoInstallerMain(f, set_, &dev_, &ctx); }

    // DIF_INSTALLDEVICE as SetupAPI runs it, the printer created between pre- and
    // post-processing (or the install failing with install_error).
    DWORD install_device(const std::u16string& printer, DWORD install_error = NO_ERROR) {
        COINSTALLER_CONTEXT_DATA ctx{};
        DWORD r = call(DIF_INSTALLDEVICE, ctx);
        if (install_error == NO_ERROR) {
            // The printer appears only when the install is meant to succeed, between the two calls
            // and so after the snapshot.
            EXPECT_TRUE(prt::sandbox::SpoolerAdmin::add_printer(printer, u(kDriverName)));
        }
        // If pre-processing did not ask for post-processing, its result is final and no second
        // call is made.
        if (r != ERROR_DI_POSTPROCESSING_REQUIRED) return r;
        ctx.PostProcessing = TRUE;
        // HandleInstallDevice returns this result unchanged.
        ctx.InstallResult = install_error;
        r = call(DIF_INSTALLDEVICE, ctx);
        // Post-processing must have freed the snapshot and cleared PrivateData.
        EXPECT_EQ(ctx.PrivateData, nullptr);
        return r;
    }

    // The rest of the installation: the wizard's finish, then the finish-install action
    // when the device's parameters ask for it. True when the action ran.
    bool finish_installation() {
        COINSTALLER_CONTEXT_DATA ctx{};
        EXPECT_EQ(call(DIF_NEWDEVICEWIZARD_FINISHINSTALL, ctx), static_cast<DWORD>(NO_ERROR));
        SP_DEVINSTALL_PARAMS_W p{};
        p.cbSize = sizeof(p);
        EXPECT_TRUE(SetupDiGetDeviceInstallParamsW(set_, &dev_, &p));
        if (!(p.FlagsEx & DI_FLAGSEX_FINISHINSTALL_ACTION)) return false;
        COINSTALLER_CONTEXT_DATA action{};
        EXPECT_EQ(call(DIF_FINISHINSTALL_ACTION, action), static_cast<DWORD>(NO_ERROR));
        return true;
    }

    // "NEWPrinterName" under HKLM\key; nullopt-like: found false when absent.
    std::u16string stored_name(const std::string& key, bool* found) {
        *found = false;
        HKEY h = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u(key).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return {};
        WCHAR buf[300] = {};
        // Leaves two bytes of the 600-byte buffer unwritten, so at most 299 characters are read
        // and the text always ends in a NUL.
        DWORD type = 0, size = sizeof(buf) - 2;
        LONG r = RegQueryValueExW(h, u"NEWPrinterName", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
        RegCloseKey(h);
        if (r != ERROR_SUCCESS) return {};
        *found = true;
        // WriteNewPrinterName stores the name as REG_SZ.
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        return buf;
    }

    std::vector<std::string> started() {
        std::vector<std::string> lines;
        std::istringstream in(prt::sandbox::calls_log());
        std::string l;
        while (std::getline(in, l))
            if (l.rfind("CreateProcess ", 0) == 0) lines.push_back(l);
        return lines;
    }

    std::vector<InstallerRun> installer_runs() {
        std::ifstream in(fs::path(dir_) / "setup_installer.log");
        std::vector<InstallerRun> runs;
        std::string l;
        while (std::getline(in, l)) {
            // A "run " line opens a new run. Each later line starting with '[' adds the text after
            // "] " as one argument, or the whole line when there is no "] ".
            if (l.rfind("run ", 0) == 0) {
                runs.emplace_back();
            } else if (!runs.empty() && l.size() > 2 && l[0] == '[') {
                size_t close = l.find("] ");
                runs.back().push_back(close == std::string::npos ? l : l.substr(close + 2));
            }
        }
        return runs;
    }

    std::string dir_;
    HDEVINFO set_ = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA dev_{};
};

}  // namespace coinst_test
