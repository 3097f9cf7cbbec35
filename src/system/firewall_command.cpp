/*
 * Builds one cmd.exe line that first deletes the firewall rules by name and then adds them again
 * for the given path. It only makes text; running it is left to the caller.
 */
#include <array>
#include <vector>

#include "platform/legacy_names.h"
#include "system/firewall.h"

namespace kelu::system {
namespace {
// '%' expands inside quotes, '!' too when delayed expansion is on (it can be switched on for
// the user in the registry), and '"' would end the quoting. Control characters end the line.
bool unsafe_for_command_line(wchar_t c) { return c == L'%' || c == L'!' || c == L'"' || c < 0x20; }
}  // namespace

std::optional<std::wstring> firewall_command_line(std::wstring_view executable) {
    for (wchar_t c : executable) {
        if (unsafe_for_command_line(c)) return std::nullopt;
    }
    // Inside quotes cmd.exe takes spaces and "&" literally, so a folder such as "A&B" is accepted.
    const std::wstring quoted = L"\"" + std::wstring(executable) + L"\"";
    // These names must match those in kAdded: netsh adds a second rule under an existing name
    // instead of replacing it, so a name missing here would pile up duplicates on repeated runs.
    static constexpr std::array<const wchar_t*, 4> kOwnRules = {
        L"KeluDesk Inbound TCP", L"KeluDesk Inbound UDP", L"KeluDesk Outbound TCP",
        L"KeluDesk Outbound UDP"};
    std::vector<const wchar_t*> deleted(kOwnRules.begin(), kOwnRules.end());
    for (const wchar_t* name : platform::kKeluReachFirewallRules) deleted.push_back(name);
    std::wstring command;
    for (const wchar_t* name : deleted) {
        command += L"netsh advfirewall firewall delete rule name=\"";
        command += name;
        // A single "&" goes on whatever the exit code, so deleting a rule that does not exist does
        // not stop the adds.
        command += L"\" >nul 2>&1 & ";
    }
    struct Added {
        const wchar_t* name;
        const wchar_t* dir;
        const wchar_t* protocol;
    };
    static constexpr std::array<Added, 4> kAdded = {{
        {L"KeluDesk Inbound TCP", L"in", L"TCP"},
        {L"KeluDesk Inbound UDP", L"in", L"UDP"},
        {L"KeluDesk Outbound TCP", L"out", L"TCP"},
        {L"KeluDesk Outbound UDP", L"out", L"UDP"},
    }};
    for (std::size_t i = 0; i < kAdded.size(); ++i) {
        command += L"netsh advfirewall firewall add rule name=\"";
        command += kAdded[i].name;
        command += L"\" dir=";
        command += kAdded[i].dir;
        command += L" action=allow protocol=";
        command += kAdded[i].protocol;
        command += L" program=" + quoted + L" enable=yes profile=private,domain";
        // The deletes already end in a separator; here it goes between the adds only, so the line
        // does not end in a dangling "&".
        if (i + 1 < kAdded.size()) command += L" & ";
    }
    return command;
}

}  // namespace kelu::system
