/*
 * Checks the log's line format, its routing to the console and to a file, its on/off switch and
 * its throttle. Formatting is tested with fixed times, while the routing tests send messages
 * through log_message and compare what the captured streams and the log file received. The switch
 * and the time zone are state of the whole process: LogOn turns logging on for one scope, and a
 * test that sets the zone affects those that run after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "log/log.h"

using namespace kelu::log;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {
// Log times count 100 ns ticks from the Unix epoch, so one millisecond is 10000 ticks.
constexpr std::int64_t kTicksPerSecond = 10000000;

// Changing the variable alone is not enough: the C library takes up the new zone when tzset runs.
void set_timezone(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz);
    _tzset();
#else
    setenv("TZ", tz, 1);
    tzset();
#endif
}

// Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as an
// empty string.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Switches logging off again even when a failed ASSERT leaves the test early.
struct LogOn {
    LogOn() { set_log_enabled(true); }
    ~LogOn() { set_log_enabled(false); }
};
}  // namespace

TEST(Log, LineFormatUsesLocalTimeAndPaddedMillis) {
    set_timezone("KLT-3");  // three hours east of UTC, no daylight saving
    // 2025-03-14 06:05:07 UTC plus 42 ms.
    const std::int64_t t = 1741932307LL * kTicksPerSecond + 42 * 10000 + 1234;
    EXPECT_EQ(format_log_line(1, "client", "session ended \xE2\x80\x94 ready to reconnect", t),
              "2025-03-14 09:05:07.042 [INFO] [client] session ended \xE2\x80\x94 ready to "
              "reconnect");
    EXPECT_EQ(format_log_timestamp(5 * 10000), "1970-01-01 03:00:00.005");
    // An empty message still leaves the space after the tag.
    EXPECT_EQ(format_log_line(3, "tcp", "", 0), "1970-01-01 03:00:00.000 [ERROR] [tcp] ");
    set_timezone("UTC0");
    EXPECT_EQ(format_log_timestamp(999 * 10000), "1970-01-01 00:00:00.999");
}

TEST(Log, LevelTexts) {
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0, "DEBUG"}, {1, "INFO"}, {2, "WARN"}, {3, "ERROR"}, {4, "LOG"}, {255, "LOG"}};
    for (auto [level, text] : cases) EXPECT_STREQ(level_text(level), text);
}

TEST(Log, ErrorGoesToStderrOthersToStdout) {
    LogOn on;
    // Level 7 stands for the values without a name: it is tagged LOG and goes to stdout like the
    // others.
    for (std::uint8_t level : {0, 1, 2, 3, 7}) {
        CaptureStdout();
        CaptureStderr();
        log_message(level, "host", "routing check");
        const std::string out = GetCapturedStdout(), err = GetCapturedStderr();
        const std::string& written = level == 3 ? err : out;
        const std::string& silent = level == 3 ? out : err;
        EXPECT_TRUE(silent.empty()) << int(level);
        const std::string tag = std::string(" [") + level_text(level) + "] [host] routing check\n";
        ASSERT_GE(written.size(), tag.size()) << int(level);
        // Only the end of the output is compared, because the time stamp in front differs on each
        // run.
        EXPECT_EQ(written.substr(written.size() - tag.size()), tag) << int(level);
        EXPECT_EQ(written.find('\r'), std::string::npos);
    }
}

TEST(Log, NothingWhenOff) {
    set_log_enabled(false);
    const std::string path = log_file_path();
    // The file may hold lines from earlier tests or runs, so the check is that it stays the same,
    // not that it is empty.
    const std::string before = read_file(path);
    CaptureStdout();
    CaptureStderr();
    for (std::uint8_t level = 0; level < 5; ++level) log_message(level, "host", "must not appear");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(read_file(path), before);
    EXPECT_FALSE(log_enabled());
}

TEST(Log, FileLiesBesideTheExecutable) {
    const std::string path = log_file_path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.substr(path.size() - 8), "kelu.log");
#ifdef _WIN32
    EXPECT_EQ(path[path.size() - 9], '\\');
    // Finding the test program next to the log proves the directory. The check depends on the
    // program's name, so renaming the test target means changing it here too.
    const std::string exe = path.substr(0, path.size() - 8) + "log_test.exe";
#else
    const std::string exe = path.substr(0, path.size() - 8) + "log_test";
#endif
    EXPECT_TRUE(std::ifstream(exe).good()) << exe;
    // The time in the marker tells this line from those that earlier runs left in the same file.
    const std::string marker = "file marker " + std::to_string(std::time(nullptr));
    {
        LogOn on;
        // Capturing here only keeps the marker out of the test's own output; the text is thrown
        // away.
        CaptureStdout();
        log_message(LogLevel::Warn, "input", marker);
        GetCapturedStdout();
    }
    const std::string text = read_file(path);
    const std::string tail = "[WARN] [input] " + marker + "\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(Log, ConcurrentWritersProduceWholeLines) {
    LogOn on;
    CaptureStdout();
    auto writer = [](const char* who) {
        // Each message is one letter 121 times, so a line into which the other thread wrote has
        // mixed letters or a wrong length.
        for (int i = 0; i < 300; ++i) log_message(LogLevel::Info, "host", std::string(who) + std::string(120, who[0]));
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    const std::string out = GetCapturedStdout();
    // "YYYY-MM-DD HH:MM:SS.mmm" then the tag and one writer's whole message.
    auto whole_line = [](const std::string& l) {
        // 23 characters of time stamp, 15 for " [INFO] [host] " with its spaces, and 121 of
        // message: 159 in all.
        if (l.size() != 23 + 15 + 121) return false;
        if (l[4] != '-' || l[7] != '-' || l[10] != ' ' || l[13] != ':' || l[16] != ':' ||
            l[19] != '.') {
            return false;
        }
        const std::string body = l.substr(23);
        return body == " [INFO] [host] " + std::string(121, 'a') ||
               body == " [INFO] [host] " + std::string(121, 'b');
    };
    std::istringstream lines(out);
    std::string l;
    int count = 0;
    while (std::getline(lines, l)) {
        EXPECT_TRUE(whole_line(l)) << l;
        ++count;
    }
    // Two writers with 300 messages each; a smaller count would mean that lines were lost or run
    // together.
    EXPECT_EQ(count, 600);
}

TEST(Log, ThrottlePassesFirstFiveThenEvery200th) {
    LogThrottle t;
    std::vector<std::uint64_t> passed;
    for (int i = 0; i < 1000; ++i) {
        // next() returns the running number of the call when it may be logged and 0 when it is
        // held back. Held-back calls still count, which is why count() reaches 1000 although ten
        // got through.
        if (auto n = t.next()) passed.push_back(n);
    }
    EXPECT_EQ(passed, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 200, 400, 600, 800, 1000}));
    EXPECT_EQ(t.count(), 1000u);
}
