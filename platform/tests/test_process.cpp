/*
 * Tests command-line splitting and quoting, CommandLineToArgvW, process start with program search,
 * exit codes and termination, startup info, and the rundll32 entry runner. The test program
 * doubles as its own child: install links it into the sandbox under a Windows path, and start
 * passes an environment block that puts it into recording mode. The child then writes its
 * arguments to a file, which child_args reads back. The sandbox's call log shows which program
 * each CreateProcess launched on the host. TearDown waits for every started process before the
 * sandbox folder is removed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/internal.h"
#include "module/pseudo.h"
#include "sandbox.h"
#include "win/process.h"
#include "win/sync.h"

namespace fs = std::filesystem;

namespace {

// This test program doubles as the program that the tests start: with PRT_TEST_CHILD_ARGS
// set it writes its arguments there, one a line, and ends with PRT_TEST_CHILD_EXIT; with
// PRT_TEST_CHILD_WAIT set it waits until killed.
const bool g_child = [] {
    // Runs during static initialization, before main; pause returns after each handled signal, so
    // the loop keeps the process asleep until a signal ends it.
    if (std::getenv("PRT_TEST_CHILD_WAIT")) {
        for (;;) pause();
    }
    const char* out = std::getenv("PRT_TEST_CHILD_ARGS");
    // Not started as a child: g_child is false and the tests run normally.
    if (!out) return false;
    // /proc/self/cmdline holds each argument followed by a NUL, so splitting at the NULs yields
    // every argument, the last one included.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == '\0') {
            o << all.substr(start, i - start) << "\n";
            start = i + 1;
        }
    o.close();
    const char* code = std::getenv("PRT_TEST_CHILD_EXIT");
    // _exit skips static destructors and gtest; the exit code comes from PRT_TEST_CHILD_EXIT, and
    // atoi of an unset variable is never reached because 0 is used instead.
    _exit(code ? std::atoi(code) : 0);
}();

// UTF-8 to UTF-16 shorthand for the table literals.
std::u16string u(const std::string& s) { return prt::to_utf16(s); }

struct SplitCase {
    const char* line;
    std::vector<std::string> args;
};

class CommandLineSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommandLineSplit, FollowsTheBackslashAndQuoteRules) {
    auto got = prt::split_command_line(u(GetParam().line));
    std::vector<std::string> got8;
    for (auto& a : got) got8.push_back(prt::to_utf8(a));
    EXPECT_EQ(got8, GetParam().args) << GetParam().line;
}

// Backslashes matter only before a quote: 2n of them and a quote give n backslashes and toggle
// quoting, 2n+1 give n and a literal quote. An empty line gives no arguments at all, unlike
// CommandLineToArgvW, which then returns the running program.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineSplit,
    ::testing::Values(
        SplitCase{"prog a b", {"prog", "a", "b"}},
        SplitCase{"prog\ta  \t b", {"prog", "a", "b"}},
        SplitCase{"\"C:\\Program Files\\x.exe\" \"a b\" c", {"C:\\Program Files\\x.exe", "a b", "c"}},
        // The program name takes no backslash processing.
        SplitCase{"\"C:\\dir\\\" x", {"C:\\dir\\", "x"}},
        SplitCase{"p a\\\\\\\"b", {"p", "a\\\"b"}},      // 3 backslashes, quote: \ and literal quote
        SplitCase{"p a\\\\\"b c\"", {"p", "a\\b c"}},      // 2 backslashes, quote: \ and quoting
        SplitCase{"p a\\\\b \\x", {"p", "a\\\\b", "\\x"}},  // backslashes alone are literal
        SplitCase{"p \"a\"\"b\"", {"p", "a\"b"}},          // doubled quote inside quotes
        SplitCase{"p \"a\"\" b\"", {"p", "a\"", "b"}},     // ... which also ends the quoted part
        SplitCase{"p \"\"", {"p", ""}},
        SplitCase{"p \"\" x", {"p", "", "x"}},
        SplitCase{" p", {"", "p"}},  // a leading blank gives an empty program name
        SplitCase{"p /prn\"Name with \\\"quote\\\"\"", {"p", "/prnName with \"quote\""}},
        SplitCase{"p \"unterminated arg", {"p", "unterminated arg"}},
        SplitCase{"", {}}));

// Each argument is quoted and placed between two others, and must split back to exactly itself as
// the middle one; the cases target empty strings, blanks, tabs, quotes, and backslashes that end
// the argument or come before a quote.
TEST(CommandLineQuote, RoundTripsAnyArgument) {
    const char* args[] = {"plain", "", "a b", "tab\there", "q\"uote", "trail\\", "trail\\\\",
                          "back\\\"slash", "\\\\server\\share dir\\", "\"", "\\\"", "x\"\" y"};
    for (const char* a : args) {
        std::u16string line = u"prog " + prt::quote_argument(u(a)) + u" next";
        auto got = prt::split_command_line(line);
        ASSERT_EQ(got.size(), 3u) << a;
        EXPECT_EQ(prt::to_utf8(got[1]), a);
        EXPECT_EQ(got[2], u"next");
    }
    // An argument with nothing to escape comes back as it is, without quotes.
    EXPECT_EQ(prt::quote_argument(u"plain"), u"plain");
}

// The pointer array and its strings come as one allocation released by a single std::free, and the
// array ends in a null entry, argv[3] for three arguments.
TEST(CommandLineToArgv, GivesOneBlockOfStrings) {
    int n = 0;
    LPWSTR* argv = CommandLineToArgvW(u"prog \"a b\" c", &n);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::u16string(argv[1]), u"a b");
    EXPECT_EQ(argv[3], nullptr);
    std::free(argv);
    argv = CommandLineToArgvW(u"", &n);
    ASSERT_NE(argv, nullptr);
    EXPECT_EQ(n, 1);  // the running program
    EXPECT_NE(std::u16string(argv[0]), u"");
    std::free(argv);
    // A null count pointer is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(CommandLineToArgvW(u"x", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Gives each test a sandbox and the host path of the child's argument file; every helper below
// works on that pair.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        out_ = dir_ + "/child_args.txt";
    }
    void TearDown() override {
        // Waits for every child started so far, so none can still write into the folder that is
        // removed next.
        prt::wait_started_processes(INFINITE);
        prt::sandbox::remove_temp(dir_);
    }

    // Places this test program in the sandbox under the given Windows path below C:\.
    void install(const std::string& relative) {
        fs::path p = fs::path(dir_) / "fs" / "c" / relative;
        fs::create_directories(p.parent_path());
        // A symlink to the running executable, so starting that Windows path runs this test
        // program as a child.
        fs::create_symlink(fs::read_symlink("/proc/self/exe"), p);
    }

    // An environment block that puts the child in its recording mode.
    std::u16string child_env(int exit_code = 0) {
        // Each variable ends in its own NUL and one more NUL ends the block, the layout
        // CREATE_UNICODE_ENVIRONMENT expects.
        std::u16string env = u"PRT_TEST_CHILD_ARGS=" + u(out_);
        env.push_back(0);
        env += u"PRT_TEST_CHILD_EXIT=" + u(std::to_string(exit_code));
        env.push_back(0);
        env.push_back(0);
        return env;
    }

    BOOL start(const char16_t* app, const std::u16string& cmd, PROCESS_INFORMATION& pi, int exit_code = 0) {
        // CreateProcessW gets a writable copy of the command line; an empty cmd passes nullptr, so
        // the application name alone decides.
        std::u16string line = cmd;
        std::u16string env = child_env(exit_code);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        return CreateProcessW(app, cmd.empty() ? nullptr : line.data(), nullptr, nullptr, FALSE,
                              CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &si, &pi);
    }

    // One entry per argument the child recorded; empty when the child never wrote the file.
    std::vector<std::string> child_args() {
        std::ifstream in(out_);
        std::vector<std::string> r;
        std::string l;
        while (std::getline(in, l)) r.push_back(l);
        return r;
    }

    std::string dir_, out_;
};

// One row of program search: the files to install, the two CreateProcessW strings, the program the
// log must show and the arguments the child must record.
struct StartCase {
    const char* name;
    std::vector<std::string> files;  // test program copies below C:\ ("/" separated)
    const char16_t* app;
    const char16_t* cmd;
    const char* program;  // expected program, "" for a start that fails
    std::vector<std::string> args;
};

class ProcessStart : public ProcessTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ProcessStart, FindsTheProgramAsTheOriginal) {
    const StartCase& c = GetParam();
    for (auto& f : c.files) install(f);
    PROCESS_INFORMATION pi{};
    BOOL ok = start(c.app, c.cmd ? c.cmd : u"", pi);
    // An empty expected program means the start must fail with ERROR_FILE_NOT_FOUND before any
    // host process is made, so the log holds no CreateProcess line.
    if (!*c.program) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(prt::sandbox::calls_log().find("CreateProcess"), std::string::npos);
        return;
    }
    ASSERT_TRUE(ok) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(child_args(), c.args);
    // Without a command line the log shows the application name in its place, e.g. CreateProcess
    // "C:\Tools\app.exe" C:\Tools\app.exe for ApplicationNameAlone.
    std::string cmd = prt::to_utf8(c.cmd ? c.cmd : c.app);
    EXPECT_NE(prt::sandbox::calls_log().find(std::string("CreateProcess \"") + c.program + "\" " + cmd),
              std::string::npos)
        << prt::sandbox::calls_log();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

// An unquoted path is tried at each blank in turn with .exe appended, first C:\Program, then
// C:\Program Files\Test and so on, and the first existing file wins, while the child still sees
// the line split at every blank. An application name is used exactly as given, without .exe, and
// the command line goes to the child unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, ProcessStart,
    ::testing::Values(
        StartCase{"QuotedPath",
                  {"Program Files/Test App/app.exe"},
                  nullptr,
                  u"\"C:\\Program Files\\Test App\\app.exe\" one \"two three\"",
                  "C:\\Program Files\\Test App\\app.exe",
                  {"C:\\Program Files\\Test App\\app.exe", "one", "two three"}},
        StartCase{"UnquotedPathExtendedAtBlanks",
                  {"Program Files/Test App/app.exe"},
                  nullptr,
                  u"C:\\Program Files\\Test App\\app.exe one",
                  "C:\\Program Files\\Test App\\app.exe",
                  {"C:\\Program", "Files\\Test", "App\\app.exe", "one"}},
        StartCase{"UnquotedPathTakesTheFirstFileThatExists",
                  {"Program Files/Test App/app.exe", "Program.exe"},
                  nullptr,
                  u"C:\\Program Files\\Test App\\app.exe one",
                  "C:\\Program.exe",
                  {"C:\\Program", "Files\\Test", "App\\app.exe", "one"}},
        StartCase{"ExeIsAppended", {"Tools/app.exe"}, nullptr, u"C:\\Tools\\app x", "C:\\Tools\\app.exe",
                  {"C:\\Tools\\app", "x"}},
        StartCase{"BareNameFromTheSystemFolder", {"Windows/System32/tool.exe"}, nullptr, u"tool.exe -v",
                  "C:\\Windows\\System32\\tool.exe", {"tool.exe", "-v"}},
        StartCase{"ApplicationNameWins", {"Tools/app.exe"}, u"C:\\Tools\\app.exe", u"anything a \"b c\"",
                  "C:\\Tools\\app.exe", {"anything", "a", "b c"}},
        StartCase{"ApplicationNameAlone", {"Tools/app.exe"}, u"C:\\Tools\\app.exe", nullptr, "C:\\Tools\\app.exe",
                  {"C:\\Tools\\app.exe"}},
        StartCase{"ApplicationNameGetsNoExtension", {"Tools/app.exe"}, u"C:\\Tools\\app", u"app", "", {}},
        StartCase{"Missing", {}, nullptr, u"C:\\Nowhere\\setup.exe /x", "", {}}),
    [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

// The thread handle is signaled once the child ends, by then the process handle is too, and the
// exit code is the 42 passed through PRT_TEST_CHILD_EXIT.
TEST_F(ProcessTest, ExitCodeAndHandles) {
    install("Tools/app.exe");
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(start(nullptr, u"C:\\Tools\\app.exe", pi, 42));
    EXPECT_NE(pi.dwProcessId, 0u);
    EXPECT_EQ(WaitForSingleObject(pi.hThread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));  // already ended
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(pi.hThread));
    EXPECT_TRUE(CloseHandle(pi.hProcess));
    // After CloseHandle the handle itself is invalid, which differs from the ended-process case
    // above.
    EXPECT_FALSE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// In wait mode the child never exits by itself, so it reports STILL_ACTIVE until TerminateProcess
// sets its exit code to 7.
TEST_F(ProcessTest, RunningProcessIsStillActiveUntilTerminated) {
    install("Tools/app.exe");
    std::u16string env = u"PRT_TEST_CHILD_WAIT=1";
    env.push_back(0);
    env.push_back(0);
    std::u16string line = u"C:\\Tools\\app.exe";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                               nullptr, &si, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(TerminateProcess(pi.hProcess, 7));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST_F(ProcessTest, BadArgumentsAndUnsupportedFlags) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // Neither an application name nor a command line: ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(CreateProcessW(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    install("Tools/app.exe");
    std::u16string line = u"C:\\Tools\\app.exe";
    // CREATE_SUSPENDED is refused with ERROR_NOT_SUPPORTED, even for a program that exists.
    EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                                &si, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, u"C:\\NoSuchDir", &si,
                                &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    // The 32767 extra characters push the line past the longest command line accepted.
    std::u16string long_line = line + u" " + std::u16string(32767, u'x');
    EXPECT_FALSE(CreateProcessW(nullptr, long_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // None of the refused calls may reach the host: the call log stays empty.
    EXPECT_EQ(prt::sandbox::calls_log(), "");
}

TEST_F(ProcessTest, StartupInfoOfThisProcess) {
    STARTUPINFOW si;
    // The fill pattern makes any field the call leaves unwritten show up in the checks below.
    std::memset(&si, 0xCC, sizeof(si));
    GetStartupInfoW(&si);
    EXPECT_EQ(si.cb, sizeof(si));
    ASSERT_NE(si.lpDesktop, nullptr);
    EXPECT_EQ(std::u16string(si.lpDesktop), u"WinSta0\\Default");
    EXPECT_EQ(si.dwFlags, 0u);
    EXPECT_EQ(si.hStdInput, nullptr);
}

// Entries of a module registered for the rundll32 tests.
std::u16string g_seen;
// Narrow counterpart of g_seen, written only by the two narrow entries.
std::string g_seen_narrow;
// Counts entry calls across all three functions, so a row can prove at most one entry ran.
int g_calls = 0;
// rundll32 looks for the entry name with W appended first, so a request for "Entry" lands here;
// the show value passed must be SW_SHOWDEFAULT.
void EntryW(HWND, HINSTANCE, LPCWSTR cmd, int show) {
    ++g_calls;
    g_seen = cmd;
    EXPECT_EQ(show, SW_SHOWDEFAULT);
}
// Narrow form of EntryW; because EntryW exists, the table expects this one never to run.
void Entry(HWND, HINSTANCE, LPCSTR cmd, int) {
    ++g_calls;
    g_seen_narrow = cmd;
}
// Has no W form, so it is called with the arguments converted to the narrow code page.
void NarrowOnly(HWND, HINSTANCE, LPCSTR cmd, int) {
    ++g_calls;
    g_seen_narrow = cmd;
}

// Ordinal 0 for every entry: rundll32 finds them by name only.
const bool g_registered = prt::register_pseudo_module(
    "rundlltest.dll", {{"EntryW", 0, reinterpret_cast<void*>(&EntryW)},
                       {"Entry", 0, reinterpret_cast<void*>(&Entry)},
                       {"NarrowOnly", 0, reinterpret_cast<void*>(&NarrowOnly)}});

struct RunDllCase {
    const char16_t* cmd;
    DWORD result;
    const char16_t* wide_args;  // nullptr: the wide entry is not called
    const char* narrow_args;    // nullptr: the narrow entry is not called
};

class RunDll : public ProcessTest, public ::testing::WithParamInterface<RunDllCase> {};

// Resets the records, runs the command line in this process and checks which entry saw which
// arguments.
TEST_P(RunDll, ParsesModuleEntryAndArguments) {
    ASSERT_TRUE(g_registered);
    g_seen.clear();
    g_seen_narrow.clear();
    g_calls = 0;
    const RunDllCase& c = GetParam();
    EXPECT_EQ(prt::run_dll_entry(c.cmd), c.result) << prt::to_utf8(c.cmd);
    if (c.wide_args) {
        EXPECT_EQ(g_seen, c.wide_args);
    }
    if (c.narrow_args) {
        EXPECT_EQ(g_seen_narrow, c.narrow_args);
    }
    EXPECT_EQ(g_calls, (c.wide_args || c.narrow_args) ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunDll,
    ::testing::Values(
        RunDllCase{u"rundll32.exe rundlltest.dll,Entry a \"b c\"  d", ERROR_SUCCESS, u"a \"b c\"  d", nullptr},
        RunDllCase{u"Rundll32.exe rundlltest.dll Entry x /y", ERROR_SUCCESS, u"x /y", nullptr},
        RunDllCase{u"rundll32 \"rundlltest.dll\",Entry", ERROR_SUCCESS, u"", nullptr},
        RunDllCase{u"rundll32 rundlltest.dll,NarrowOnly caf\u00e9", ERROR_SUCCESS, nullptr, "caf\xe9"},
        RunDllCase{u"rundll32 rundlltest.dll,Missing x", ERROR_PROC_NOT_FOUND, nullptr, nullptr},
        RunDllCase{u"rundll32 nosuchmodule.dll,Entry x", ERROR_MOD_NOT_FOUND, nullptr, nullptr},
        RunDllCase{u"rundll32 rundlltest.dll", ERROR_INVALID_PARAMETER, nullptr, nullptr},
        RunDllCase{u"rundll32", ERROR_INVALID_PARAMETER, nullptr, nullptr}));

// Started as a program, rundll32 runs the entry in a process of its own whose exit code is the
// entry runner's result; the log shows it started as System32's Rundll32.exe with the line
// unchanged.
TEST_F(ProcessTest, Rundll32RunsInAProcessOfItsOwn) {
    // The module is missing in the stand-in's own process: its exit code says so.
    std::u16string line = u"Rundll32.exe nosuchmodule.dll,Entry arg";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr,
                               &si, &pi))
        << GetLastError();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_NE(prt::sandbox::calls_log().find("CreateProcess \"C:\\Windows\\System32\\Rundll32.exe\" Rundll32.exe "
                                             "nosuchmodule.dll,Entry arg"),
              std::string::npos)
        << prt::sandbox::calls_log();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

// Both handles are closed at once, yet wait_started_processes still waits for the child, so the
// argument file is complete when read.
TEST_F(ProcessTest, WaitStartedProcessesSeesClosedHandlesThrough) {
    install("Tools/app.exe");
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(start(nullptr, u"C:\\Tools\\app.exe seen", pi));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_TRUE(prt::wait_started_processes(INFINITE));
    EXPECT_EQ(child_args(), (std::vector<std::string>{"C:\\Tools\\app.exe", "seen"}));
}

}  // namespace
