/*
 * Turns the start-with-Windows setting on and off through apply_start_with_windows and checks the
 * Run entry in the registry after each call.
 */
#include <gtest/gtest.h>

#include "platform/executable_path.h"
#include "settings/registry_test_support.h"
#include "system/start_with_windows_win.h"

using namespace kelu::system;
using namespace kelu::test;

using StartWithWindows = ProgramRegistryTest;

TEST_F(StartWithWindows, EntryFollowsTheSetting) {
    const std::wstring path = kelu::platform::executable_path_wide();
    ASSERT_GT(path.size(), 3u);
    EXPECT_EQ(path[1], L':');
    EXPECT_TRUE(path.ends_with(L"system_win_test.exe"));

    apply_start_with_windows(true);
    // The Run value is a command line, so the path is quoted to survive spaces.
    EXPECT_EQ(read_text(kRunKey, L"KeluDesk"), L"\"" + path + L"\"");
    // An entry left from another location is rewritten with the current path.
    write_text(kRunKey, L"KeluDesk", L"\"C:\\Old Place\\KeluDesk.exe\"");
    apply_start_with_windows(true);
    EXPECT_EQ(read_text(kRunKey, L"KeluDesk"), L"\"" + path + L"\"");

    apply_start_with_windows(false);
    EXPECT_FALSE(value_exists(kRunKey, L"KeluDesk"));
    // Switching off with no entry left must change nothing, and the key outlives its value.
    apply_start_with_windows(false);
    EXPECT_FALSE(value_exists(kRunKey, L"KeluDesk"));
    EXPECT_TRUE(key_exists(kRunKey));
}
