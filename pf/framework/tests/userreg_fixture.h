// A fresh sandbox with the demo driver installed and one printer "Demo" opened.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sandbox.h"
#include "win/registry.h"
#include "win/spooler.h"

namespace userregtest {

inline constexpr const char16_t* kSettingsKey = u"Software\\Demo\\Demo Color MFP";

// Writes a raw value below HKEY_CURRENT_USER, creating the key.
inline void PutValue(const std::u16string& path, const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    // ASSERT_* in a void helper only returns from the helper, so the calling test continues after
    // a failure unless it checks HasFatalFailure.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

class PrinterTest : public ::testing::Test {
protected:
    // Each test gets its own sandbox directory, a freshly installed demo-mfp driver from the
    // source tree and an opened printer named Demo; a failed ASSERT here skips the test body.
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        ASSERT_TRUE(prt::sandbox::SpoolerAdmin::install_driver(std::string(PRT_SOURCE_DIR) + "/models/demo-mfp",
                                                               &driver_));
        printer_ = AddAndOpen(u"Demo");
        ASSERT_NE(printer_, nullptr);
    }
    void TearDown() override {
        // Every handle is closed before the sandbox directory is removed.
        for (HANDLE h : opened_) ClosePrinter(h);
        prt::sandbox::remove_temp(dir_);
    }
    HANDLE AddAndOpen(std::u16string name) {
        // Returns nullptr if the printer cannot be added or opened; only opened handles are
        // recorded for TearDown.
        if (!prt::sandbox::SpoolerAdmin::add_printer(name, driver_)) return nullptr;
        HANDLE h = nullptr;
        // Full access so tests can write printer data through the handle.
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        if (!OpenPrinterW(name.data(), &h, &defaults)) return nullptr;
        opened_.push_back(h);
        return h;
    }
    // Lets test bodies call PutValue without the namespace.
    static void PutValue(const std::u16string& path, const char16_t* name, DWORD type, const void* data, DWORD size) {
        userregtest::PutValue(path, name, type, data, size);
    }
    static bool KeyExists(const std::u16string& path) {
        HKEY key = nullptr;
        // True only if the key opens for reading below HKEY_CURRENT_USER; the key is closed again
        // at once.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }
    std::string dir_;
    std::u16string driver_;
    HANDLE printer_ = nullptr;
    std::vector<HANDLE> opened_;
};

}  // namespace userregtest
