/*
 * Tests the debug log: the mask comes from the "[Log]" section of the cfg file whose path
 * InitLogFilePath takes, output goes to DEBUG_LOG under the drive root, and CLog dumps and
 * TraceDevmodes write the text. Every test runs in a sandbox and calls ResetLog on entry and exit,
 * so mask and path settings from one test are not carried to the next. Output is compared against
 * a golden file, against exact text, or by counting marker lines, including appends from two child
 * processes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dxd_fixture.h"
#include "dxdq_printer.h"
#include "plugin_fake_model.h"
#include "util/log.h"

using namespace Kwpf;

namespace {

// PRT_SOURCE_DIR is a compile-time definition, so golden files are read from the source tree and
// not from the sandbox.
const std::string kGolden = std::string(PRT_SOURCE_DIR) + "/pf/framework/tests/golden/";

class LogTest : public dxdtest::SandboxTest {
protected:
    void SetUp() override {
        dxdtest::SandboxTest::SetUp();
        ResetLog();
    }
    void TearDown() override {
        ResetLog();
        dxdtest::SandboxTest::TearDown();
    }
    void UseMask(const std::string& line) {
        // An "[Other]" section with its own Log=1 comes first, so only a reader that keeps to the
        // "[Log]" section gets the intended mask; the line is written verbatim.
        InitLogFilePath(dxdtest::WriteSandboxFile("drv\\DEMO.cfg", "[Other]\nLog=1\n[Log]\n" + line + "\n"));
    }
    static std::string Log() { return dxdtest::ReadSandboxFile("DEBUG_LOG\\DEBUG_LOG.txt"); }
    // The sandbox maps the C: drive onto fs/c, so this checks the file the log writes.
    static bool LogExists() { return std::filesystem::exists(prt::sandbox::native_path("fs/c/DEBUG_LOG/DEBUG_LOG.txt")); }

    static DEVMODEW SampleDevmode() {
        DEVMODEW dm{};
        std::u16string name = u"Demo \u00c9tiquette";
        // Copies carry no terminator; the zeroed DEVMODEW keeps both names terminated.
        name.copy(dm.dmDeviceName, name.size());
        dm.dmSpecVersion = 0x401;
        dm.dmDriverVersion = 0x600;
        dm.dmSize = sizeof(DEVMODEW);
        dm.dmDriverExtra = 1024;
        // Sample values include a non-ASCII name, negative length and quality and an all-ones
        // media type, so the golden file fixes how signs, wide text and full 32-bit values print.
        dm.dmFields = 0x8000 | 0x2 | 0x1 | 0x10000;
        dm.dmOrientation = 2;
        dm.dmPaperSize = 9;
        dm.dmPaperLength = -1;
        dm.dmCopies = 3;
        dm.dmDefaultSource = 7;
        dm.dmPrintQuality = -4;
        dm.dmColor = 2;
        dm.dmDuplex = 1;
        dm.dmYResolution = 600;
        dm.dmTTOption = 3;
        dm.dmCollate = 1;
        std::u16string form = u"A4";
        form.copy(dm.dmFormName, form.size());
        dm.dmLogPixels = 96;
        dm.dmICMMethod = 1;
        dm.dmICMIntent = 2;
        dm.dmMediaType = 0xFFFFFFFF;
        return dm;
    }

    // Private values from a model: OutputColor cannot be read.
    static plugintest::FakeModel* PrivateModel(const std::string& pdl) {
        // The caller owns the returned model; the tests hold it in a unique_ptr.
        auto* model = new plugintest::FakeModel;
        model->values = {{"OutputBin", "Tray2"}, {"OutputMethod", "Print"}, {"BypassPaperType", "Plain"}};
        // The PDLKind default picks which private dump is written; "PS" gives the short three-line
        // form.
        model->attributes[{"PDLKind", "DefaultOption"}] = pdl;
        return model;
    }
};

TEST_F(LogTest, PropertySheetTraceWithAllDumpsMatchesGolden) {
    UseMask("Log=0x4000007");
    DEVMODEW dm = SampleDevmode();
    std::unique_ptr<plugintest::FakeModel> model(PrivateModel("PCL"));
    {
        CLog log;
        if (CLog::IsOn(kLogDocumentPropertySheets)) {
            log << "<IOemUI::DocumentPropertySheets> in" << std::endl;
            log.DumpPublicDevmode(&dm);
            log.DumpDmFields(&dm);
            log.DumpPrivateDevmodeModel(model.get());
        }
    }
    CLog::TraceDevmodes(kLogDocumentPropertySheets, "<IOemUI::DocumentPropertySheets> out", nullptr, nullptr);
    EXPECT_EQ(CLog::GetMask(), 0x4000007u);
    std::string golden = dxdq::ReadAll(kGolden + "plugin_debuglog_4000007.txt");
    // An unreadable golden file fails here instead of passing against an empty log.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(Log(), golden);
}

TEST_F(LogTest, DumpBitsAloneWriteNothing) {
    UseMask("Log=0x7");
    DEVMODEW dm = SampleDevmode();
    CLog::TraceDevmodes(kLogDocumentPropertySheets, "<IOemUI::DocumentPropertySheets> in", &dm, nullptr);
    CLog::TraceDevmodes(kLogEnablePDEV, "<COemUni3::EnablePDEV> in", &dm, nullptr);
    // With mask 0x7 neither call writes, for either trace bit.
    EXPECT_EQ(Log(), "");
}

TEST_F(LogTest, MaskTexts) {
    struct Case {
        std::string line;
        DWORD mask;
    } cases[] = {
        {"Log=0x4000007", 0x4000007}, {"Log=0X10", 0x10},       {"Log=67108871", 0x4000007},
        {"Log=0", 0},                 {"Log=", 0},              {"Other=5", 0},
        {"Log=junk", 0},              {"Log = 0x3 ", 0x3},
    };
    for (const auto& c : cases) {
        ResetLog();
        UseMask(c.line);
        GetLogMask();
        EXPECT_EQ(CLog::GetMask(), c.mask) << c.line;
        // The log file appears only when the mask is nonzero; it is removed after each case so the
        // next starts without it.
        EXPECT_EQ(LogExists(), c.mask != 0) << c.line;
        std::filesystem::remove(prt::sandbox::native_path("fs/c/DEBUG_LOG/DEBUG_LOG.txt"));
    }
}

TEST_F(LogTest, MissingFileOrPathLeavesTheLogOff) {
    GetLogMask();
    EXPECT_EQ(CLog::GetMask(), 0u);
    ResetLog();
    InitLogFilePath(u"C:\\drv\\MISSING.cfg");
    // Even with every bit asked for, a missing cfg leaves the mask 0 and creates no file.
    CLog::TraceDevmodes(0xFFFFFFFF, "line", nullptr, nullptr);
    EXPECT_EQ(CLog::GetMask(), 0u);
    EXPECT_FALSE(LogExists());
}

TEST_F(LogTest, FirstPathAndFirstInitialisationStay) {
    UseMask("Log=0x3");
    // The second path is ignored because a path is already set.
    InitLogFilePath(dxdtest::WriteSandboxFile("drv\\OTHER.cfg", "[Log]\nLog=0x4\n"));
    GetLogMask();
    EXPECT_EQ(CLog::GetMask(), 0x3u);
    dxdtest::WriteSandboxFile("drv\\DEMO.cfg", "[Log]\nLog=0x4\n");
    GetLogMask();
    // The mask read once is kept even after the cfg file is rewritten.
    EXPECT_EQ(CLog::GetMask(), 0x3u);
}

TEST_F(LogTest, OneFieldOnAndNullDevmodes) {
    UseMask("Log=0x3");
    DEVMODEW dm{};
    dm.dmFields = 0x8000;
    {
        CLog log;
        log.DumpDmFields(&dm);
        log.DumpPublicDevmode(nullptr);
        log.DumpDmFields(nullptr);
        log.DumpPrivateDevmodeModel(nullptr);
    }
    std::string text = Log();
    size_t on = 0, off = 0, lines = 0;
    for (size_t p = 0; (p = text.find("=  ON\n", p)) != std::string::npos; ++p) ++on;
    for (size_t p = 0; (p = text.find("=  OFF\n", p)) != std::string::npos; ++p) ++off;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(on, 1u);
    // One set bit among 30 fields: one ON line and 29 OFF lines.
    EXPECT_EQ(off, 29u);
    EXPECT_NE(text.find("dmCollate                =  ON\n"), std::string::npos);
    EXPECT_EQ(lines, 31u + 2u);
    // 34 characters are two "lpDevmode = NULL" lines of 17 each; the null private model adds no
    // line of its own here.
    EXPECT_EQ(text.substr(text.size() - 34), "lpDevmode = NULL\nlpDevmode = NULL\n");
}

TEST_F(LogTest, PostScriptPrivateDumpHasThreeLines) {
    UseMask("Log=0x4");
    std::unique_ptr<plugintest::FakeModel> model(PrivateModel("PS"));
    {
        CLog log;
        log.DumpPrivateDevmodeModel(model.get());
    }
    EXPECT_EQ(Log(),
              "<PrivateDevmode>\n"
              "OutputBin                =  Tray2\n"
              "OutputMethod             =  Print\n"
              "Failed to get the setting of OutputColor\n");
}

TEST_F(LogTest, LogFolderIsRetriedUntilItCanBeMade) {
    EXPECT_EQ(GetWindowsDriveRoot(), u"C:\\");
    dxdtest::WriteSandboxFile("DEBUG_LOG", "a file in the way");
    // With a file in the way the folder cannot be made, and the path comes back without a trailing
    // backslash.
    EXPECT_EQ(GetLogFolder(), u"C:\\DEBUG_LOG");
    std::filesystem::remove(prt::sandbox::native_path("fs/c/DEBUG_LOG"));
    // Once the file is gone the next call creates the directory and returns the path with a
    // trailing backslash.
    EXPECT_EQ(GetLogFolder(), u"C:\\DEBUG_LOG\\");
    EXPECT_TRUE(std::filesystem::is_directory(prt::sandbox::native_path("fs/c/DEBUG_LOG")));
}

TEST_F(LogTest, TwoProcessesAppendToTheSameFile) {
    UseMask("Log=0x40000");
    GetLogMask();
    auto child = [](const char* line) {
        return dxdq::InChild([line] {
            // Each child writes 50 lines under the same mask; the parent's mask was read before
            // the children run.
            for (int i = 0; i < 50; ++i) CLog::TraceDevmodes(kLogEnablePDEV, line, nullptr, nullptr);
            return 0;
        });
    };
    ASSERT_EQ(child("<COemUni3::EnablePDEV> in"), 0);
    ASSERT_EQ(child("<COemUni3::GetPDEVAdjustment> in"), 0);
    CLog::TraceDevmodes(kLogEnablePDEV, "<COemUni3::EnablePDEV> out", nullptr, nullptr);
    std::string text = Log();
    size_t in = 0, adjust = 0;
    for (size_t p = 0; (p = text.find("<COemUni3::EnablePDEV> in\n", p)) != std::string::npos; ++p) ++in;
    for (size_t p = 0; (p = text.find("<COemUni3::GetPDEVAdjustment> in\n", p)) != std::string::npos; ++p) ++adjust;
    // Exactly 50 lines from each child show that neither process's appends overwrote the other's.
    EXPECT_EQ(in, 50u);
    EXPECT_EQ(adjust, 50u);
    // 27 is the length of "<COemUni3::EnablePDEV> out" plus its newline, so the parent's line ends
    // the file.
    EXPECT_EQ(text.substr(text.size() - 27), "<COemUni3::EnablePDEV> out\n");
}

}  // namespace
