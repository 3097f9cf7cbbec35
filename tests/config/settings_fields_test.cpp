/*
 * Guards the link between the settings record and its stored form: compile-time checks fix the
 * number behind each enum name, and the tests cover the field table's names and limits. Two range
 * rules are kept apart. in_stored_range swaps a bad stored number for the field's fallback, while
 * clamp_field_ranges moves a record's value to the nearest limit.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "config/setting_values.h"
#include "config/settings_fields.h"

using namespace kelu::config;

namespace {

// Compares the text of the names, not the pointers. An unknown name throws, so a misspelt test
// case fails instead of checking some other field.
const SettingsField& field(std::wstring_view name) {
    for (const SettingsField& f : settings_fields()) {
        if (name == f.name) return f;
    }
    throw std::out_of_range("no such field");
}

// Every earlier version stored these numbers: a renumbered name would read each stored setting
// as another.
static_assert(stored(RunMode::Host) == 0 && stored(RunMode::Client) == 1);
static_assert(stored(ViewMode::Shrink) == 0 && stored(ViewMode::Original) == 1 &&
              stored(ViewMode::Stretch) == 2);
static_assert(stored(FullscreenMode::Borderless) == 0 &&
              stored(FullscreenMode::BorderlessTopmost) == 1 &&
              stored(FullscreenMode::Maximised) == 2);
static_assert(stored(AccessPolicy::AlwaysAsk) == 0 && stored(AccessPolicy::AskWhileOpen) == 1 &&
              stored(AccessPolicy::AutoAccept) == 2);
static_assert(stored(QualityPreset::Best) == 0 && stored(QualityPreset::Balanced) == 1 &&
              stored(QualityPreset::Speed) == 2);
static_assert(stored(UnencryptedPeers::Refuse) == 0 && stored(UnencryptedPeers::Ask) == 1 &&
              stored(UnencryptedPeers::Allow) == 2);

}  // namespace

// Two fields under one registry name would overwrite each other on every save.
TEST(SettingsFields, EveryStoredNameIsUsedOnce) {
    std::set<std::wstring> names;
    for (const SettingsField& f : settings_fields()) {
        EXPECT_TRUE(names.insert(f.name).second);
        // Not every field needs a copy name, and building a std::wstring from a null pointer is
        // undefined. Copy names go into the same set, so one that equals another field's main name
        // is caught as well.
        if (f.copy_name) {
            EXPECT_TRUE(names.insert(f.copy_name).second);
        }
    }
    for (const wchar_t* own : {L"SettingsVersion", L"AccessAllowedClients",
                               L"SelectedPermissionProfile", L"FirewallDone"}) {
        EXPECT_EQ(names.count(own), 0u);
    }
}

TEST(SettingsFields, StoredNumbersOutsideTheirRangeReadAsTheirFallback) {
    // 0x102 and 0x101 end in the bytes 2 and 1, which would be valid if the number were cut to a
    // byte first. Expecting the fallbacks 1 and 0 makes sure the full 64-bit number is tested.
    const struct {
        const wchar_t* name;
        std::int64_t stored;
        std::int64_t read;
    } cases[] = {
        {L"UnencryptedPeers", 0, 0},
        {L"UnencryptedPeers", 2, 2},
        {L"UnencryptedPeers", 3, 1},
        {L"UnencryptedPeers", 0xFFFFFFFF, 1},
        {L"UnencryptedPeers", 0x102, 1},
        {L"Mode", 1, 1},
        {L"Mode", 2, 0},
        {L"Mode", 0x101, 0},
        {L"Port", 70000, 70000},  // cut to the field's width later, not range-checked
    };
    for (const auto& c : cases) {
        EXPECT_EQ(in_stored_range(field(c.name), c.stored), c.read) << c.stored;
    }
}

TEST(SettingsFields, ClampRangesHoldTheRecordInside) {
    AppConfig c;
    // Values lie on both sides of their limits: 0 rises to 1 and -4 to 12, while 101 drops to 100
    // and 51 to 50.
    c.JpegQuality = 0;
    c.FrameMs = -4;
    c.ScreenFrameOpacity = 101;
    c.ScreenFrameWidth = 51;
    c.InteractiveAccess = static_cast<AccessPolicy>(9);  // not range-checked
    clamp_field_ranges(c);
    EXPECT_EQ(c.JpegQuality, 1);
    EXPECT_EQ(c.FrameMs, 12);
    EXPECT_EQ(c.ScreenFrameOpacity, 100);
    EXPECT_EQ(c.ScreenFrameWidth, 50);
    EXPECT_EQ(stored(c.InteractiveAccess), 9);
}
