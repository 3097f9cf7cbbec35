#include "files/browser_history.h"

#include <gtest/gtest.h>

namespace kelu::files {
namespace {

TEST(BrowserHistory, ParentPathsOfRemoteFolders) {
    const struct {
        const char* path;
        const char* parent;
    } cases[] = {
        {"C:\\Users\\me\\Documents", "C:\\Users\\me"},
        {"C:\\Users\\me\\", "C:\\Users"},
        {"C:\\Users", "C:\\"},
        {"C:\\", ""},
        {"C:", ""},
        {"", ""},
        {"Documents", ""},
        {"/home/me", "/home"},
        {"/home", "/"},
        {"/", ""},
        {"D:/data//logs", "D:/data"},
    };
    for (const auto& c : cases) EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
}

Listing answer(std::uint32_t request, std::string path, std::string parent, bool ok = true) {
    Listing l;
    l.request = request;
    l.ok = ok;
    l.path = std::move(path);
    l.parent = std::move(parent);
    return l;
}

TEST(BrowserHistory, OnlyTheLatestRequestIsShown) {
    BrowserHistory h;
    h.open("");
    h.expect(1);
    h.open("C:\\");
    h.expect(2);
    EXPECT_FALSE(h.accept(answer(1, "", "")));  // the answer for the place left behind
    EXPECT_TRUE(h.loading());
    EXPECT_TRUE(h.accept(answer(2, "C:\\", "")));
    EXPECT_FALSE(h.loading());
    EXPECT_FALSE(h.accept(answer(2, "C:\\", "")));  // the same answer twice is shown once
    EXPECT_EQ(h.shown().path, "C:\\");
}

TEST(BrowserHistory, BackAndUpWalkThePlaces) {
    BrowserHistory h;
    EXPECT_FALSE(h.up_target());
    h.open("");
    h.expect(1);
    ASSERT_TRUE(h.accept(answer(1, "", "")));
    EXPECT_FALSE(h.up_target());  // the top level has nothing above it
    EXPECT_FALSE(h.can_go_back());

    h.open("C:\\Users\\me\\Documents");  // a place of the top level
    h.expect(2);
    EXPECT_EQ(h.up_target(), "C:\\Users\\me");  // by its text while the answer is awaited
    ASSERT_TRUE(h.accept(answer(2, "C:\\Users\\me\\Documents", "C:\\Users\\me")));
    h.open(*h.up_target());
    h.expect(3);
    ASSERT_TRUE(h.accept(answer(3, "C:\\Users\\me", "C:\\Users")));
    h.open("C:\\Users\\me");  // opening where it is already adds nothing to Back
    h.expect(4);
    ASSERT_TRUE(h.accept(answer(4, "C:\\", "")));  // the device names the folder its way
    EXPECT_EQ(h.current(), "C:\\");
    EXPECT_EQ(h.up_target(), "");  // a drive root: Up is the top level

    EXPECT_EQ(h.back(), "C:\\Users\\me\\Documents");
    EXPECT_EQ(h.back(), "");
    EXPECT_FALSE(h.back());
    EXPECT_EQ(h.current(), "");

    // A folder that could not be listed still has a way up, by its text.
    h.open("C:\\Secret");
    h.expect(5);
    ASSERT_TRUE(h.accept(answer(5, "C:\\Secret", "", false)));
    EXPECT_EQ(h.current(), "C:\\Secret");
    EXPECT_EQ(h.up_target(), "C:\\");
}

}  // namespace
}  // namespace kelu::files
