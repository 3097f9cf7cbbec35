/*
 * Checks how a settings record read from an older registry key is brought up to date. Most tests
 * build a record whose values differ from the upgraded ones, run apply_settings_upgrade from a
 * given version and look at which fields moved. Others cover the choice of the starting version,
 * the ranges forced at load, the text form of the access list and the list of legacy value names.
 * A version at or below a row's bound gets that row, so a lower starting version passes through
 * more rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "config/default_relay.h"
#include "settings/settings_upgrade.h"
#include "protocol/device_id.h"

using namespace kelu::config;

namespace {

// A record as read from an older key, with values chosen so each ladder row leaves a trace.
AppConfig record_as_read() {
    // Fields not set here keep the AppConfig defaults. Each value set must differ from what its
    // row writes, or a skipped row would go unnoticed.
    AppConfig c;
    c.KeluId = "12-34";  // not a valid ID
    c.RemoteKeluId = "987-654-321";
    c.JpegQuality = 70;
    c.FrameMs = 14;
    c.ScreenshotPath.clear();
    c.PermissionProfiles[1].Name = "Viewers";
    c.FullscreenMode = FullscreenMode::Borderless;
    c.RelayHost = "10.1.2.3:6000";
    c.RelayServerPlatform = 3;
    c.RelayServerUser = "admin";
    c.RelayServerHost = "10.1.2.3";
    c.InteractiveAccess = AccessPolicy::AlwaysAsk;
    c.AccessAllowedClients = {"111222333"};
    c.RestrictAccessAcl = true;
    c.Port = 21118;
    c.AutoAdaptResolution = true;
    c.AllowDirectLan = false;
    c.AdaptiveFps = false;
    return c;
}

}  // namespace

TEST(SettingsUpgrade, KeyWithoutVersionGetsEveryStep) {
    AppConfig c = record_as_read();
    apply_settings_upgrade(c, 0);
    // "12-34" holds four digits, too few for an ID, so a new one takes its place. Its value isn't
    // known in advance, hence the checks on validity and length alone.
    EXPECT_TRUE(kelu::protocol::is_valid_device_id(c.KeluId));
    EXPECT_EQ(c.KeluId.size(), 9u);
    EXPECT_EQ(c.RemoteKeluId, "987654321");
    EXPECT_EQ(c.JpegQuality, 65);  // 95 in step 0, 68 and 62 on the way, 65 at row 32
    EXPECT_EQ(c.InteractiveAccess, AccessPolicy::AutoAccept);
    EXPECT_FALSE(c.AutoAdaptResolution);
    EXPECT_EQ(c.FrameMs, 20);
    EXPECT_EQ(c.MaxWidth, 1280u);
    EXPECT_EQ(c.QualityPreset, QualityPreset::Speed);
    EXPECT_EQ(c.PermissionProfiles, default_permission_profiles());
    EXPECT_EQ(c.SelectedPermissionProfile, 0);
    EXPECT_EQ(c.ScreenshotPath, default_screenshot_folder());
    EXPECT_EQ(c.FullscreenMode, FullscreenMode::Maximised);
    EXPECT_TRUE(c.AllowDirectLan);
    EXPECT_TRUE(c.UseRelay);
    EXPECT_TRUE(c.AdaptiveFps);
    EXPECT_TRUE(c.KeyboardCapture);
    EXPECT_TRUE(c.FastKeyRepeat);
    // 21118 is one of the two old default ports that the row with bound 35 replaces.
    EXPECT_EQ(c.Port, 50410);
    EXPECT_EQ(c.RelayHost, kDefaultRelayAddress);
    EXPECT_EQ(c.RelayServerHost, kDefaultRelayHost);
    EXPECT_EQ(c.RelayUdpPort, 50400);
    EXPECT_EQ(c.RelaySignalingPort, 50399);
    // The list and its restriction flag are reset together; a flag left on with an empty list
    // would describe a different access rule.
    EXPECT_TRUE(c.AccessAllowedClients.empty());
    EXPECT_FALSE(c.RestrictAccessAcl);
}

TEST(SettingsUpgrade, StepZeroNormalisesIds) {
    AppConfig c = record_as_read();
    c.KeluId = "123 456 789";
    // Version 2 is the last one that still gets the ID step; from 3 on the stored text stays as it
    // is.
    apply_settings_upgrade(c, 2);
    EXPECT_EQ(c.KeluId, "123456789");
    // The first call has already upgraded this record, so the second case starts from a fresh one.
    c = record_as_read();
    c.KeluId = "1234567890123";  // more than nine digits: the first nine are kept
    apply_settings_upgrade(c, 0);
    EXPECT_EQ(c.KeluId, "123456789");
}

// Each row applies to every version up to its bound; the table says which fields show it.
TEST(SettingsUpgrade, RowsApplyUpToTheirBound) {
    // The list holds both sides of each bound checked below, such as 17 and 18 or 36 and 37. A row
    // whose bound shifts by one therefore fails here. At 100 no row applies and the record stays
    // as read.
    for (std::uint32_t v : {2u,  3u,  4u,  7u,  8u,  17u, 18u, 19u, 20u, 21u,
                            22u, 23u, 32u, 33u, 34u, 35u, 36u, 37u, 43u, 100u}) {
        SCOPED_TRACE(v);
        AppConfig c = record_as_read();
        apply_settings_upgrade(c, v);
        // Comparing two truth values tests both directions at once: at 2 the ID must have changed,
        // at 3 it must still be "12-34".
        EXPECT_EQ(c.KeluId == "12-34", v >= 3);
        EXPECT_EQ(c.ScreenshotPath.empty(), v > 3);
        EXPECT_EQ(c.PermissionProfiles[1].Name == "Viewers", v > 7);
        EXPECT_EQ(c.FullscreenMode == FullscreenMode::Maximised, v <= 17);
        // The record starts with "admin" and platform 3, so "root" and 0 can come from nowhere but
        // the row with bound 20.
        EXPECT_EQ(c.RelayServerUser == "root", v <= 20);
        EXPECT_EQ(c.RelayServerPlatform == 0, v <= 20);
        EXPECT_EQ(c.InteractiveAccess == AccessPolicy::AutoAccept, v <= 32);
        EXPECT_EQ(c.AccessAllowedClients.empty(), v <= 32);
        EXPECT_EQ(c.RestrictAccessAcl, v > 32);
        EXPECT_EQ(c.AllowDirectLan, v <= 32);
        EXPECT_EQ(c.AdaptiveFps, v <= 33);
        EXPECT_EQ(c.Port == 50410, v <= 35);
        EXPECT_EQ(c.AutoAdaptResolution, v > 36);
        // 14 in the record becomes 20 up to version 36 and is left alone from 37 on.
        EXPECT_EQ(c.FrameMs, v <= 36 ? 20 : 14);
        // Row 18 moves to the built-in relay; later rows only normalise the stored address.
        if (v <= 18) {
            EXPECT_EQ(c.RelayHost, kDefaultRelayAddress);
        } else if (v <= 35) {
            EXPECT_EQ(c.RelayHost, "10.1.2.3:6000");
            // The neighbouring ports are derived from the port in the relay address: 6000 gives
            // 5999 for signaling and 6002 for files.
            EXPECT_EQ(c.RelaySignalingPort, 5999);
            EXPECT_EQ(c.RelayFilePort, 6002);
        } else {
            EXPECT_EQ(c.RelayHost, "10.1.2.3:6000");
            EXPECT_EQ(c.RelayUdpPort, 0);  // no relay step from 36 on
        }
    }
}

TEST(SettingsUpgrade, PortsOnlyMovedFromTheOldDefaultsAtVersion35) {
    // The first element names the tuple type and the other braces convert to it. Both old defaults
    // move at version 35, the same port stays at 36, and a port of the user's own, 6000, stays
    // even at 35.
    for (auto [port, version, expected] : {std::tuple{21118, 35u, 50410},
                                           {42118, 35u, 50410},
                                           {21118, 36u, 21118},
                                           {6000, 35u, 6000}}) {
        AppConfig c;
        c.Port = static_cast<std::uint16_t>(port);
        apply_settings_upgrade(c, version);
        EXPECT_EQ(c.Port, expected) << port << " at " << version;
    }
}

// Only a current key the program never wrote skips the ladder; everything an earlier version
// left behind (a device ID, a version of any type, an older product's key) is upgraded.
TEST(SettingsUpgrade, LadderStartsAtTheStoredVersionUnlessTheKeyWasPresetByAnAdministrator) {
    struct Case {
        // The facts are given in the order current key, has a version, version, has a device ID.
        StoredKeyFacts facts;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {{true, false, 0, false}, kSettingsVersion},  // values set in advance, never run
        {{true, false, 0, true}, 0},                  // an earlier version: device ID, no version
        {{true, true, 0, false}, 0},                  // a version that is not a number
        {{true, true, 18, false}, 18},
        {{true, true, 43, true}, 43},
        {{false, false, 0, false}, 0},  // an older product's key is always an old installation
        {{false, true, 30, true}, 30},
    };
    for (const Case& c : cases) {
        // A version that isn't a number counts as present but reads as 0, so it starts at the
        // bottom of the ladder.
        EXPECT_EQ(ladder_start_version(c.facts), c.expected)
            << "current " << c.facts.current_key << ", version " << c.facts.has_version << "/"
            << c.facts.version << ", id " << c.facts.has_device_id;
    }
}

TEST(SettingsUpgrade, RangesForcedAtLoad) {
    // The cases show quality held to 1..100, opacity to 0..100, frame width to 1..50 and the frame
    // time to at least 12. A width of 0 is a value of its own and stays, while other widths below
    // 640 rise to it, so 639 becomes 640.
    struct Case {
        std::int32_t quality, frame_ms;
        std::uint32_t width;
        std::int32_t opacity, frame_width;
        std::int32_t want_quality, want_frame_ms;
        std::uint32_t want_width;
        std::int32_t want_opacity, want_frame_width;
    };
    for (const Case& k :
         {Case{0, 5, 100, -5, 0, 1, 12, 640, 0, 1}, Case{250, 12, 0, 150, 80, 100, 12, 0, 100, 50},
          Case{62, 16, 639, 0, 1, 62, 16, 640, 0, 1},
          Case{1, 40, 640, 100, 50, 1, 40, 640, 100, 50}}) {
        AppConfig c;
        c.JpegQuality = k.quality;
        c.FrameMs = k.frame_ms;
        c.MaxWidth = k.width;
        c.ScreenFrameOpacity = k.opacity;
        c.ScreenFrameWidth = k.frame_width;
        force_setting_ranges(c);
        EXPECT_EQ(c.JpegQuality, k.want_quality);
        EXPECT_EQ(c.FrameMs, k.want_frame_ms);
        EXPECT_EQ(c.MaxWidth, k.want_width);
        EXPECT_EQ(c.ScreenFrameOpacity, k.want_opacity);
        EXPECT_EQ(c.ScreenFrameWidth, k.want_frame_width);
        // A record with no folder chosen ends up with the default one; the record after the loop
        // shows that a chosen folder is kept.
        EXPECT_EQ(c.ScreenshotPath, default_screenshot_folder());
    }
    AppConfig kept;
    kept.ScreenshotPath = "D:\\shots";
    kept.InteractiveAccess = static_cast<AccessPolicy>(9);  // not range-checked
    force_setting_ranges(kept);
    EXPECT_EQ(kept.ScreenshotPath, "D:\\shots");
    EXPECT_EQ(stored(kept.InteractiveAccess), 9);
}

TEST(SettingsUpgrade, AccessListText) {
    // Blanks are dropped even inside an entry, so " 123 456 789 " becomes a valid ID. Entries that
    // still aren't nine digits, here "abcdef" and "12", are left out without failing the rest.
    EXPECT_EQ(parse_access_allowed_clients(" 123 456 789 ,abcdef,987654321,12"),
              (std::vector<std::string>{"123456789", "987654321"}));
    EXPECT_TRUE(parse_access_allowed_clients("").empty());
    EXPECT_TRUE(parse_access_allowed_clients(",,\t,").empty());
    EXPECT_EQ(parse_access_allowed_clients("\r\n111222333\t"),
              std::vector<std::string>{"111222333"});
    std::string many;
    // Thirty valid IDs go in and the first 25 come out in order, so the last one kept is
    // 100000024. The trailing comma adds no entry.
    for (int i = 0; i < 30; ++i) many += std::to_string(100000000 + i) + ",";
    const auto ids = parse_access_allowed_clients(many);
    ASSERT_EQ(ids.size(), 25u);
    EXPECT_EQ(ids.front(), "100000000");
    EXPECT_EQ(ids.back(), "100000024");
    EXPECT_EQ(join_with_commas({"111222333", "444555666"}), "111222333,444555666");
    EXPECT_EQ(join_with_commas({}), "");
}

TEST(SettingsUpgrade, LegacyNames) {
    const auto& names = legacy_value_names();
    EXPECT_EQ(names.size(), 111u);
    // A set drops duplicates, so equal sizes mean that no name is listed twice.
    EXPECT_EQ(std::set<std::wstring>(names.begin(), names.end()).size(), names.size());
    for (const wchar_t* expected :
         {L"WolMode", L"KeluCode", L"VideoCodec", L"TestDev0_Name", L"TestDev5_Platform",
          L"PermProf0_HearSound", L"PermProf3_RestrictedWindows"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }
    // Values this version writes are never among them.
    for (const wchar_t* current : {L"KeluId", L"SessionId", L"PermProf0_Name",
                                   L"PermProf3_LockDevice", L"SettingsVersion"}) {
        // PermProf0_Name is current while PermProf0_HearSound is legacy, so names have to be told
        // apart in full, not by their prefix.
        EXPECT_EQ(std::find(names.begin(), names.end(), current), names.end()) << current;
    }
}
