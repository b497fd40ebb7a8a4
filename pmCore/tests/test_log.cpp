/*
 * Exercises the logging library. Loggers filter by level mask and write formatted header lines to
 * attached outputs, here a capturing output. The manager looks up loggers and outputs by name and
 * returns named null objects when a name is missing or unusable. Groups push their settings and
 * outputs to their members. File outputs enforce a 4 MiB size, rotate to a .bak file, and report
 * failures through negative codes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "pmc_log.h"
#include "sandbox.h"
#include "snmp_test_util.h"

namespace {

// Gives each test its own temp directory for log files, removed afterwards.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }
    std::string dir_;
};

// Returns -1 when stat fails, for example when the file does not exist.
long file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

}  // namespace

// Out of the box the root group "All", the "snmp" logger and any new logger have level mask 0. So
// nothing is written, not even level 31, which combines all five single-bit levels.
TEST(Log, DefaultConfigurationWritesNothing) {
    snmptest::CaptureOutput out;
    CPmcLogManager* m = get_log_manager();
    IPmcLogger* root = m->get_logger("All", nullptr);
    EXPECT_EQ(root, m->root_group());
    EXPECT_EQ(root->get_level_mask(), 0u);
    IPmcLogger* snmp = pmc_snmp_log().logger();
    EXPECT_STREQ(snmp->name(), "snmp");
    EXPECT_EQ(snmp->get_level_mask(), 0u);
    EXPECT_EQ(snmp->get_header_flags(), 7u);
    EXPECT_EQ(snmp->get_number_base(), 10u);
    IPmcLogger* fresh = m->get_logger("quiet-test", nullptr);
    fresh->add_output(&out);
    for (uint32_t level : {1u, 2u, 4u, 8u, 16u, 31u}) fresh->log(level, "line %u", level);
    EXPECT_TRUE(out.lines.empty());
}

// With header flags 0, the time, process and thread fields are printed as blanks of width 23, 8
// and 8. Then come the name padded to 16 characters, the level word and the message. The INFO call
// is filtered by the mask, yet log still returns 0.
TEST(Log, HeaderFormat) {
    snmptest::CaptureOutput out;
    CPmcLogger logger("socket");
    logger.add_output(&out);
    logger.set_level_mask(PMC_LOG_DEBUG);
    logger.set_header_flags(0);
    EXPECT_EQ(logger.log(PMC_LOG_DEBUG, "x=%d", 5), 0);
    EXPECT_EQ(logger.log(PMC_LOG_INFO, "hidden"), 0);
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0], std::string(23, ' ') + ", " + std::string(8, ' ') + ", " + std::string(8, ' ') + ", " +
                                "socket          , Debug, x=5");

    logger.set_level_mask(PMC_LOG_ALL);
    logger.set_header_flags(PMC_LOG_HEADER_PROCESS);
    // Base 16 is accepted, while base 8 is rejected with -2 and the base stays 16.
    EXPECT_EQ(logger.set_number_base(16), 0);
    EXPECT_EQ(logger.set_number_base(8), -2);
    logger.set_indent(2);
    // Level 3 has two bits set, so no level word is printed. Indent 2 puts 8 spaces, 4 per step,
    // before the message.
    logger.log(3, "two bits");
    ASSERT_EQ(out.lines.size(), 2u);
    char pid[16];
    // The process field is the pid as 8 upper-case hex digits.
    std::snprintf(pid, sizeof pid, "%08X", static_cast<unsigned>(getpid()));
    EXPECT_EQ(out.lines[1], std::string(23, ' ') + ", " + pid + ", " + std::string(8, ' ') + ", " +
                                "socket          , " + "        two bits")
        << "a two-bit level has no level word";

    logger.set_indent(0);
    logger.set_header_flags(PMC_LOG_HEADER_TIME);
    // A null format is replaced by a fixed placeholder text, and level PMC_LOG_ALL prints the word
    // "All" padded to 5.
    logger.log(PMC_LOG_ALL, nullptr);
    ASSERT_EQ(out.lines.size(), 3u);
    const std::string& l = out.lines[2];
    ASSERT_GE(l.size(), 23u);
    EXPECT_EQ(l[4], '/');
    EXPECT_EQ(l[19], ':');
    // The header always ends at column 63: 23 + 2 + 8 + 2 + 8 + 2 + 16 + 2.
    EXPECT_EQ(l.substr(63), "All  , (client was about to output null message...)");
}

// The 3000-character message is cut so that the whole line, header included, is 1024 characters
// long.
TEST(Log, LongLinesAreCutAt1024) {
    snmptest::CaptureOutput out;
    CPmcLogger logger("long");
    logger.add_output(&out);
    logger.set_level_mask(PMC_LOG_ERROR);
    std::string big(3000, 'z');
    logger.log(PMC_LOG_ERROR, "%s", big.c_str());
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0].size(), 1024u);
}

// Error codes seen here: 0 when found, -2 for a null name (which returns null_logger), and -6 when
// find_logger finds no logger of that name. null_logger swallows messages and returns 0, while the
// root group refuses direct logging with -6.
TEST(Log, ManagerLookups) {
    CPmcLogManager* m = get_log_manager();
    int32_t err = 1;
    IPmcLogger* a = m->get_logger("snmp", &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(m->get_logger("snmp", nullptr), a);
    EXPECT_EQ(a, pmc_snmp_log().logger());
    EXPECT_EQ(m->get_logger(nullptr, &err), m->null_logger());
    EXPECT_EQ(err, -2);
    EXPECT_EQ(m->find_logger("no-such-logger", &err), nullptr);
    EXPECT_EQ(err, -6);
    EXPECT_STREQ(m->null_logger()->name(), "null_session");
    EXPECT_EQ(m->null_logger()->log(PMC_LOG_ERROR, "x"), 0);
    EXPECT_EQ(a->unsupported14(nullptr, nullptr), -6);
    EXPECT_EQ(m->root_group()->log(PMC_LOG_ERROR, "x"), -6);

    // A kind without a name gives null_file, no kind gives null_standard, and an unknown kind
    // gives nullptr. An existing name asked for under another kind yields the null object instead
    // of the existing output.
    IPmcLogOutput* nameless = m->get_output("file", nullptr);
    EXPECT_STREQ(nameless->name(), "null_file");
    EXPECT_STREQ(m->get_output(nullptr, nullptr)->name(), "null_standard");
    EXPECT_EQ(m->get_output("nosuchkind", "x"), nullptr);
    IPmcLogOutput* so = m->get_output("stdout", "console-test");
    ASSERT_NE(so, nullptr);
    EXPECT_STREQ(so->kind(), "stdout");
    EXPECT_EQ(m->get_output("stdout", "console-test"), so);
    EXPECT_STREQ(m->get_output("file", "console-test")->name(), "null_file") << "same name, other kind";
    EXPECT_EQ(m->find_output("console-test", &err), so);
    EXPECT_STREQ(m->find_output(nullptr, &err)->name(), "null_standard");
    EXPECT_EQ(err, -2);
}

// A member takes over the group's mask when it is added and follows later changes to header flags
// and indent. Output attached to the group reaches it too. The member is heap-allocated and must
// be removed from the group before its release.
TEST(Log, GroupSettingsReachMembers) {
    CPmcLoggerGroup group;
    snmptest::CaptureOutput out;
    CPmcLogger* member = new CPmcLogger("member");
    group.set_level_mask(PMC_LOG_WARN);
    group.add_output(&out);
    EXPECT_EQ(group.add_member(member), 0);
    EXPECT_EQ(member->get_level_mask(), static_cast<uint32_t>(PMC_LOG_WARN));
    group.set_header_flags(0);
    group.set_indent(1);
    EXPECT_EQ(member->get_header_flags(), 0u);
    member->log(PMC_LOG_WARN, "w");
    ASSERT_EQ(out.lines.size(), 1u);
    // "Warn " padded to 5, then a separator space and 4 indent spaces for indent 1.
    EXPECT_EQ(out.lines[0].substr(63), "Warn ,     w");
    // Attaching the group's output again returns 0 but adds no second copy, so the next log adds
    // exactly one line.
    EXPECT_EQ(member->add_output(&out), 0) << "an output of the same name is not attached twice";
    member->log(PMC_LOG_WARN, "w");
    EXPECT_EQ(out.lines.size(), 2u);
    group.remove_member(member);
    member->release();
}

TEST_F(LogTest, FileOutputRotatesToBak) {
    std::string path = dir_ + "/prtstatus.log";
    CPmcLogFileOutput file("file-test");
    EXPECT_EQ(file.set_path(nullptr), -2);
    ASSERT_EQ(file.set_path(path.c_str()), 0);
    {
        std::ofstream(path) << std::string(4194299, 'a') << '\n';
        std::ofstream(path + ".bak") << "older";
    }
    // 4194300 bytes is 4 bytes short of 4 MiB. Adding "0123456789\n" (11 bytes) would exceed it,
    // so the file moves to .bak, replacing "older", and the line starts a new file.
    ASSERT_EQ(file_size(path), 4194300);
    EXPECT_EQ(file.write("0123456789"), 0);
    EXPECT_EQ(file.current_size(), 11u) << "ten characters and the newline that reached the file";
    EXPECT_EQ(file_size(path), 11);
    EXPECT_EQ(file_size(path + ".bak"), 4194300) << "the old log replaced the older .bak";
    EXPECT_EQ(file.write("x"), 0);
    EXPECT_EQ(file_size(path), 13);
    EXPECT_EQ(file.current_size(), 13u);
}

TEST_F(LogTest, FileOutputLimits) {
    std::string path = dir_ + "/limit.log";
    CPmcLogFileOutput file("limit");
    file.set_path(path.c_str());
    std::string line(4194304, 'b');
    // 4194304 characters plus the newline is one byte over 4 MiB. The write is refused with -7 and
    // nothing reaches the file.
    EXPECT_EQ(file.write(line.c_str()), -7) << "line and newline exceed 4 MiB";
    EXPECT_EQ(file_size(path), 0);
    line.pop_back();
    EXPECT_EQ(file.write(line.c_str()), 0) << "exactly 4 MiB with the newline fits";
    EXPECT_EQ(file_size(path), 4194304);
    file.set_size_limit(10);
    // With the limit at 10, appending "12345\n" (6 bytes) to the full file rotates it to .bak
    // first.
    EXPECT_EQ(file.write("12345"), 0);
    EXPECT_EQ(file_size(path), 6);
    EXPECT_EQ(file_size(path + ".bak"), 4194304);

    CPmcLogFileOutput bad("bad");
    bad.set_path((dir_ + "/missing/dir/x.log").c_str());
    // A path in a missing directory fails with -10 at write time, not at set_path.
    EXPECT_EQ(bad.write("x"), -10);
}

// The file factory takes its path from the "ExtentionName" property. Without that property it
// returns the null_file output instead of failing.
TEST_F(LogTest, FileFactoryReadsExtentionName) {
    struct Props final : IPmcPropertySet {
        const char* first_value(const char* p) override { return std::string(p) == "ExtentionName" ? path.c_str() : nullptr; }
        std::string path;
    } props;
    props.path = dir_ + "/factory.log";
    CPmcLogManager* m = get_log_manager();
    IPmcLogOutput* out = m->create_output("file", "factory-test", &props);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->kind(), "file");
    EXPECT_EQ(out->write("hello"), 0);
    // Five characters plus the newline make 6 bytes.
    EXPECT_EQ(file_size(props.path), 6);
    struct Empty final : IPmcPropertySet {
        const char* first_value(const char*) override { return nullptr; }
    } empty;
    EXPECT_STREQ(m->create_output("file", "factory-test-2", &empty)->name(), "null_file");
}
