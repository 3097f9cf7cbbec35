#include <gtest/gtest.h>

#include "platform/executable_path.h"
#include "settings/registry_test_support.h"
#include "system/firewall_win.h"
#include "system/start_with_windows_win.h"

using namespace kelu::system;
using namespace kelu::test;

// The elevated interpreter for real: under Wine "runas" starts cmd.exe without a prompt.
TEST(ElevatedCommand, ExitCodeDecides) {
    EXPECT_TRUE(run_elevated_command(L"exit 0"));
    EXPECT_FALSE(run_elevated_command(L"exit 3"));
    // Only the last step's code counts, as in the firewall command's failed deletions.
    EXPECT_TRUE(run_elevated_command(L"dir C:\\no-such-folder >nul 2>&1 & exit 0"));
}

TEST(ElevatedCommand, RunningPastTheWaitFails) {
    // Succeeds about a second after it starts: with the full wait it counts, with a short one
    // it is still running when the wait ends.
    const std::wstring slow = L"ping -n 2 127.0.0.1 >nul & exit 0";
    EXPECT_FALSE(run_elevated_command(slow, 100));
    EXPECT_TRUE(run_elevated_command(slow));
}

namespace {
// Runs the command it is given through a real interpreter, exiting with `exit_code`, and
// remembers what it was asked to run.
struct RecordingRunner {
    explicit RecordingRunner(int code) : exit_code(code) {}
    int exit_code;
    int calls = 0;
    std::wstring last;
    bool operator()(const std::wstring& command) {
        ++calls;
        last = command;
        return run_elevated_command(L"exit " + std::to_wstring(exit_code));
    }
};
}  // namespace

using FirewallSetup = ProgramRegistryTest;

TEST_F(FirewallSetup, RecordsOnlyAfterSuccessAndSkipsTheSamePath) {
    const std::wstring path = L"C:\\Program Files\\Kelu Desk\\KeluDesk.exe";
    RecordingRunner failing(1);
    EXPECT_FALSE(ensure_firewall_rules_for(path, std::ref(failing)));
    EXPECT_EQ(failing.calls, 1);
    EXPECT_FALSE(value_exists(kCurrentKey, L"FirewallDone"));
    EXPECT_FALSE(value_exists(kCurrentKey, L"FirewallExePath"));

    RecordingRunner runner(0);
    EXPECT_TRUE(ensure_firewall_rules_for(path, std::ref(runner)));
    EXPECT_EQ(runner.calls, 1);
    EXPECT_EQ(runner.last, firewall_command_line(path));
    EXPECT_EQ(read_dword(kCurrentKey, L"FirewallDone"), 1u);
    EXPECT_EQ(read_text(kCurrentKey, L"FirewallExePath"), path);

    // Same place in other letter case: nothing runs.
    EXPECT_TRUE(
        ensure_firewall_rules_for(L"c:\\PROGRAM FILES\\kelu desk\\keludesk.EXE", std::ref(runner)));
    EXPECT_EQ(runner.calls, 1);
    // A moved executable runs the command again and records the new place.
    EXPECT_TRUE(ensure_firewall_rules_for(L"D:\\Apps\\KeluDesk.exe", std::ref(runner)));
    EXPECT_EQ(runner.calls, 2);
    EXPECT_EQ(read_text(kCurrentKey, L"FirewallExePath"), L"D:\\Apps\\KeluDesk.exe");
}

TEST_F(FirewallSetup, OlderKeyAloneDoesNotSkip) {
    write_dword(kKeluReachKey, L"FirewallDone", 1);
    write_text(kKeluReachKey, L"FirewallExePath", L"C:\\KeluDesk.exe");  // never read there
    RecordingRunner runner(0);
    EXPECT_TRUE(ensure_firewall_rules_for(L"C:\\KeluDesk.exe", std::ref(runner)));
    EXPECT_EQ(runner.calls, 1);
    // Done only in the older key, but the path recorded in the current key: skipped.
    write_dword(kCurrentKey, L"FirewallDone", 0);
    EXPECT_TRUE(ensure_firewall_rules_for(L"C:\\KeluDesk.exe", std::ref(runner)));
    EXPECT_EQ(runner.calls, 1);
}

TEST_F(FirewallSetup, RefusesAPathThatWouldChangeTheCommand) {
    RecordingRunner runner(0);
    EXPECT_FALSE(ensure_firewall_rules_for(L"C:\\%USERNAME%\\KeluDesk.exe", std::ref(runner)));
    EXPECT_FALSE(ensure_firewall_rules_for(L"", std::ref(runner)));
    EXPECT_EQ(runner.calls, 0);
    EXPECT_FALSE(key_exists(kCurrentKey));
}

// The whole path for the running executable: Wine's netsh accepts the rule commands, so the
// chained command runs elevated for real and the bookkeeping follows.
TEST_F(FirewallSetup, RunningExecutableEndToEnd) {
    ASSERT_TRUE(ensure_firewall_rules(nullptr, false));
    EXPECT_EQ(read_dword(kCurrentKey, L"FirewallDone"), 1u);
    EXPECT_EQ(read_text(kCurrentKey, L"FirewallExePath"), kelu::platform::executable_path_wide());
    EXPECT_TRUE(ensure_firewall_rules(nullptr, false));
}
