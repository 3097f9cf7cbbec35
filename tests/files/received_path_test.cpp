/*
 * Checks the rules for names under which received files are stored, on plain strings and without
 * touching the disk. The path checks return a reason, or nothing when the path is acceptable, and
 * the reason's wording is tested too. Choosing a free name relies on a callback that says which
 * names are taken, here backed by a set.
 */
#include "files/received_path.h"

#include <gtest/gtest.h>

#include <set>

namespace kelu::files {
namespace {

TEST(ReceivedPath, RefusesWhatCouldLeaveTheFolderOrNameADevice) {
    struct Case {
        std::string path;
        const char* why;  // a piece of the reason
    };
    const std::string long_name(256, 'a');
    const Case refused[] = {
        {"", "empty"},
        {"/etc/passwd", "absolute"},
        {"C:/Windows/win.ini", "colon"},
        {"C:evil", "colon"},
        {"//server/share/x", "absolute"},
        {"\\\\server\\share", "backslash"},
        {"a\\..\\..\\b", "backslash"},
        {"..", "\"..\""},
        {"a/../../b", "\"..\""},
        {"./a", "\".\""},
        {"a//b", "empty"},
        {"a/", "empty"},
        {"notes.txt:hidden", "colon"},
        {"CON", "reserved"},
        {"nul.txt", "reserved"},
        {"Lpt9.log", "reserved"},
        {"com1", "reserved"},
        {"dir/AUX", "reserved"},
        {"trailing.", "dot or a space"},
        {"trailing ", "dot or a space"},
        {"bell\x07", "control"},
        {"tab\there", "control"},
        {"what?", "does not allow"},
        {"a*b", "does not allow"},
        {"pipe|x", "does not allow"},
        {"\xC0\xAF", "not valid text"},   // an overlong '/'
        {"\xED\xA0\x80", "not valid text"},  // a surrogate
        {long_name, "longer"},
    };
    for (const Case& c : refused) {
        const auto problem = relative_path_problem(c.path);
        ASSERT_TRUE(problem.has_value()) << c.path;
        // The reason shows which rule caught a path that breaks several: "//server/share/x" also
        // has an empty part but must be reported as absolute.
        EXPECT_NE(problem->find(c.why), std::string::npos) << c.path << ": " << *problem;
    }
    // Near misses that must pass: COM10, LPT0 and console.txt only resemble reserved names, while
    // nul.txt above is caught despite its extension.
    for (const char* fine : {"report.txt", "Photos/2024/img 1.jpg", ".profile", "COM10",
                             "console.txt", "\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1.txt",
                             "a.b.c", "LPT0"})
        EXPECT_FALSE(relative_path_problem(fine).has_value()) << fine;
    // 250 + 10 units is too long and 240 + 10 is not, so the limit lies between these two.
    EXPECT_TRUE(whole_path_problem(250, "abcdefghij").has_value());
    EXPECT_FALSE(whole_path_problem(240, "abcdefghij").has_value());
    // An Arabic letter is one UTF-16 unit, an emoji two.
    EXPECT_EQ(utf16_units("\xD8\xAA"), 1u);
    EXPECT_EQ(utf16_units("\xF0\x9F\x98\x80"), 2u);
}

TEST(ReceivedPath, FreeNamesCountUp) {
    // With "report.txt" and "report (2).txt" taken, the count goes on to 3 and stands before the
    // extension. The leading dot of ".profile" does not start an extension, so its number goes at
    // the end.
    std::set<std::string> used = {"report.txt", "report (2).txt", "Photos", ".profile"};
    const auto taken = [&](const std::string& n) { return used.count(n) > 0; };
    EXPECT_EQ(free_name("new.txt", taken), "new.txt");
    EXPECT_EQ(free_name("report.txt", taken), "report (3).txt");
    EXPECT_EQ(free_name("Photos", taken), "Photos (2)");
    EXPECT_EQ(free_name(".profile", taken), ".profile (2)");
    // When every name is taken the search gives up with nullopt instead of running forever, so a
    // caller has to handle having no name.
    EXPECT_EQ(free_name("x.txt", [](const std::string&) { return true; }), std::nullopt);
}

}  // namespace
}  // namespace kelu::files
