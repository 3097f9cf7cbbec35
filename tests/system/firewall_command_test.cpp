/*
 * Checks firewall_command_line as text only: no command is run here. One test pins the whole chain
 * of netsh steps for a path with spaces, the other sorts paths into those refused with an empty
 * optional and those that must reach the command unchanged.
 */
#include <gtest/gtest.h>

#include "system/firewall.h"

using namespace kelu::system;

TEST(FirewallCommand, DeletesEveryRuleThenAddsFourForTheQuotedPath) {
    // The steps are joined with a single &, which runs the next one whatever the last returned, so
    // deleting a rule that does not exist does not stop the adds. The deletes come first because
    // netsh adds a second rule of the same name instead of replacing the first. The KeluReach
    // names are deleted and not added again.
    const std::wstring expected =
        L"netsh advfirewall firewall delete rule name=\"KeluDesk Inbound TCP\" >nul 2>&1 & "
        L"netsh advfirewall firewall delete rule name=\"KeluDesk Inbound UDP\" >nul 2>&1 & "
        L"netsh advfirewall firewall delete rule name=\"KeluDesk Outbound TCP\" >nul 2>&1 & "
        L"netsh advfirewall firewall delete rule name=\"KeluDesk Outbound UDP\" >nul 2>&1 & "
        L"netsh advfirewall firewall delete rule name=\"KeluReach Inbound TCP\" >nul 2>&1 & "
        L"netsh advfirewall firewall delete rule name=\"KeluReach Inbound UDP\" >nul 2>&1 & "
        L"netsh advfirewall firewall delete rule name=\"KeluReach Outbound TCP\" >nul 2>&1 & "
        L"netsh advfirewall firewall delete rule name=\"KeluReach Outbound UDP\" >nul 2>&1 & "
        L"netsh advfirewall firewall add rule name=\"KeluDesk Inbound TCP\" dir=in action=allow "
        L"protocol=TCP program=\"C:\\Program Files\\Kelu Desk\\KeluDesk.exe\" enable=yes "
        L"profile=private,domain & "
        L"netsh advfirewall firewall add rule name=\"KeluDesk Inbound UDP\" dir=in action=allow "
        L"protocol=UDP program=\"C:\\Program Files\\Kelu Desk\\KeluDesk.exe\" enable=yes "
        L"profile=private,domain & "
        L"netsh advfirewall firewall add rule name=\"KeluDesk Outbound TCP\" dir=out action=allow "
        L"protocol=TCP program=\"C:\\Program Files\\Kelu Desk\\KeluDesk.exe\" enable=yes "
        L"profile=private,domain & "
        L"netsh advfirewall firewall add rule name=\"KeluDesk Outbound UDP\" dir=out action=allow "
        L"protocol=UDP program=\"C:\\Program Files\\Kelu Desk\\KeluDesk.exe\" enable=yes "
        L"profile=private,domain";
    EXPECT_EQ(firewall_command_line(L"C:\\Program Files\\Kelu Desk\\KeluDesk.exe"), expected);
}

TEST(FirewallCommand, RefusesPathsTheInterpreterWouldActOn) {
    // Inside quotes cmd.exe still expands %VAR% (and !VAR! with delayed expansion), and a quote
    // would end the quoting; a line end would start a new command.
    for (const wchar_t* path :
         {L"C:\\%TEMP%\\KeluDesk.exe", L"C:\\50%\\KeluDesk.exe", L"C:\\Wow!\\KeluDesk.exe",
          L"C:\\a\" & calc & \"\\KeluDesk.exe", L"C:\\a\r\ncalc\\KeluDesk.exe"}) {
        // Such a path is refused as a whole, with no attempt to escape it; a lone % counts as much
        // as a pair.
        EXPECT_FALSE(firewall_command_line(path).has_value());
    }
    // Characters that are literal inside quotes are fine.
    for (const wchar_t* path : {L"C:\\R&D\\KeluDesk.exe", L"C:\\a^b (x86)\\Kelu;Desk.exe",
                                L"C:\\\x0641\x0631\x064a\x0642\\KeluDesk.exe"}) {
        const auto command = firewall_command_line(path);
        ASSERT_TRUE(command.has_value());
        // The closing quote and the space after it belong to the search, so a path cut short or
        // lengthened is not found.
        EXPECT_NE(command->find(L"program=\"" + std::wstring(path) + L"\" "), std::wstring::npos);
    }
}
