// What the sessions screen stores for what the user typed, and what its tiles say.
#include "ui/sessions_form.h"

#include <gtest/gtest.h>

#include "protocol/device_id.h"

namespace kelu::ui {
namespace {

// The left-to-right mark, U+200E. Without it the space-separated groups of 123 456 789 would be
// laid out from right to left in Arabic text and read 789 456 123. It is invisible on screen but
// part of the string, so the expected texts must include it.
const std::string kLrm = "\u200E";

// Settings in the state the screen works with. The ID is already nine digits, so preparing keeps
// it and the cases can rely on it.
config::AppConfig prepared() {
    config::AppConfig c;
    c.KeluId = "123456789";
    prepare_settings_for_screen(c);
    return c;
}

// A form as the screen shows the settings, so a case only changes what the user changed.
SessionsForm shown(const config::AppConfig& c) { return form_from_settings(c); }

TEST(SessionsForm, IdDisplayKeepsGroupsInOrderInsideRightToLeftText) {
    EXPECT_EQ(id_display_text("123456789"), kLrm + "123 456 789");
    EXPECT_EQ(id_display_text("123-456-789"), kLrm + "123 456 789");
}

TEST(SessionsForm, PortBoxes) {
    struct Case {
        const char* text;
        std::uint16_t expected;
    };
    // Leading spaces and a plus sign are skipped, and reading stops at the first character that is
    // not a digit, so 6000abc gives 6000. Results outside 1 to 65535 give the fallback, 777 here;
    // cut down to 16 bits, 70000 would have passed as 4464. The longest entry would overflow an
    // integer type if its digits were simply summed up.
    const Case cases[] = {{"50400", 50400}, {"  6000", 6000}, {"6000abc", 6000},
                          {"+80", 80},      {"65535", 65535}, {"1", 1},
                          {"0", 777},       {"70000", 777},   {"65536", 777},
                          {"-5", 777},      {"abc", 777},     {"", 777},
                          {"   ", 777},     {"+", 777},       {"99999999999999999999999", 777}};
    for (const Case& c : cases) {
        EXPECT_EQ(read_port_text(c.text, 777), c.expected) << '"' << c.text << '"';
    }
}

TEST(SessionsForm, QualityListAndPresetsMapBothWays) {
    using config::QualityPreset;
    EXPECT_EQ(quality_index_for_preset(QualityPreset::Best), 2);
    EXPECT_EQ(quality_index_for_preset(QualityPreset::Balanced), 1);
    EXPECT_EQ(quality_index_for_preset(QualityPreset::Speed), 0);
    // A stored value outside the enumeration is shown as Speed, the same choice that a missing
    // selection stores.
    EXPECT_EQ(quality_index_for_preset(QualityPreset{9}), 0);
    EXPECT_EQ(preset_for_quality_index(2), QualityPreset::Best);
    EXPECT_EQ(preset_for_quality_index(1), QualityPreset::Balanced);
    EXPECT_EQ(preset_for_quality_index(0), QualityPreset::Speed);
    EXPECT_EQ(preset_for_quality_index(-1), QualityPreset::Speed);  // no selection
}

TEST(SessionsForm, OwnIdIsReplacedUnlessNineDigits) {
    // The replacement is not a fixed value, so only its form is checked: valid and nine characters
    // long.
    for (const char* stored : {"", "12345678", "abc", "12"}) {
        config::AppConfig c;
        c.KeluId = stored;
        prepare_settings_for_screen(c);
        EXPECT_TRUE(protocol::is_valid_device_id(c.KeluId)) << stored;
        EXPECT_EQ(c.KeluId.size(), 9u) << stored;
        EXPECT_NE(c.KeluId, stored);
    }
    // Separators alone do not make an ID invalid: they are removed and the same nine digits stay.
    config::AppConfig grouped;
    grouped.KeluId = "123-456-789";
    prepare_settings_for_screen(grouped);
    EXPECT_EQ(grouped.KeluId, "123456789");
}

TEST(SessionsForm, QualityPresetsStoreTheirVideoSettings) {
    config::AppConfig c = prepared();
    SessionsForm form = shown(c);
    form.quality_index = 2;  // Best
    collect_form(form, c);
    EXPECT_EQ(c.QualityPreset, config::QualityPreset::Best);
    EXPECT_EQ(c.MaxWidth, 0u);
    EXPECT_EQ(c.JpegQuality, 95);
    EXPECT_EQ(c.FrameMs, 25);

    // Switched on by hand so that the check below proves that choosing Speed turns it off, and not
    // merely that it was off before. Settings and form are reused, so the second preset must also
    // overwrite the numbers left by Best.
    c.ScreenFrameEnabled = true;
    form.quality_index = 0;  // Speed
    collect_form(form, c);
    EXPECT_EQ(c.QualityPreset, config::QualityPreset::Speed);
    EXPECT_EQ(c.MaxWidth, 1280u);
    EXPECT_EQ(c.JpegQuality, 62);
    EXPECT_EQ(c.FrameMs, 16);
    EXPECT_FALSE(c.ScreenFrameEnabled);
}

TEST(SessionsForm, EmptyConnectionPasswordKeepsTheStoredOne) {
    config::AppConfig c = prepared();
    c.RemoteAccessPassword = "kept";
    SessionsForm form = shown(c);
    // An empty box means no change, so saving the screen without typing a password does not erase
    // the stored one.
    form.connection_password.clear();
    collect_form(form, c);
    EXPECT_EQ(c.RemoteAccessPassword, "kept");
    form.connection_password = "new one";
    collect_form(form, c);
    EXPECT_EQ(c.RemoteAccessPassword, "new one");
}

TEST(SessionsForm, RelayAddressWithPortStoresTheHostAndTheUdpBoxPort) {
    config::AppConfig c = prepared();
    SessionsForm form = shown(c);
    form.relay_host = "10.1.2.3:7000";
    form.relay_udp_port = "51000";
    collect_form(form, c);
    EXPECT_EQ(c.RelayServerHost, "10.1.2.3");
    EXPECT_EQ(c.RelayHost, "10.1.2.3:51000");
    EXPECT_EQ(c.RelayUdpPort, 51000);
}

TEST(SessionsForm, UnusableUdpPortKeepsThePreviousOne) {
    for (const char* typed : {"0", "70000", "none"}) {
        config::AppConfig c = prepared();
        c.RelayUdpPort = 50500;
        SessionsForm form = shown(c);
        // This overwrites the form's own text for the port, so the 50500 expected below has to
        // come from the settings.
        form.relay_udp_port = typed;
        collect_form(form, c);
        EXPECT_EQ(c.RelayUdpPort, 50500) << typed;
    }
}

TEST(SessionsForm, MissingFilePortFollowsTheUdpPort) {
    config::AppConfig c = prepared();
    SessionsForm form = shown(c);
    // A stored 0 counts as missing, and the file port is then the UDP port plus 2: 50400 gives
    // 50402.
    c.RelayFilePort = 0;
    form.relay_udp_port = "50400";
    collect_form(form, c);
    EXPECT_EQ(c.RelayFilePort, 50402);
}

TEST(SessionsForm, PolicyRemoteIdAndSwitches) {
    struct Case {
        int policy;
        config::AccessPolicy stored;
    };
    using config::AccessPolicy;
    // Without a selection, -1, the strictest policy is stored, so a missing choice cannot open the
    // device to automatic access.
    for (const Case& k : {Case{-1, AccessPolicy::AlwaysAsk}, Case{0, AccessPolicy::AlwaysAsk},
                          Case{1, AccessPolicy::AskWhileOpen}, Case{2, AccessPolicy::AutoAccept}}) {
        config::AppConfig c = prepared();
        SessionsForm form = shown(c);
        form.policy = k.policy;
        // The ID as the screen displays it, with mark and spaces; only its digits may reach the
        // settings.
        form.remote_id = kLrm + "987 654 321";
        form.use_relay = false;
        form.direct_lan = true;
        form.local_port = "6000";
        collect_form(form, c);
        EXPECT_EQ(c.InteractiveAccess, k.stored) << k.policy;
        EXPECT_EQ(c.RemoteKeluId, "987654321");
        EXPECT_FALSE(c.UseRelay);
        EXPECT_TRUE(c.AllowDirectLan);
        EXPECT_EQ(c.Port, 6000);
    }
}

TEST(SessionsForm, FormShowsTheSettings) {
    config::AppConfig c = prepared();
    c.RemoteKeluId = "987654321";
    c.InteractiveAccess = config::AccessPolicy::AutoAccept;
    c.QualityPreset = config::QualityPreset::Balanced;
    c.UnattendedPasswordHash = "pbkdf2:x";
    c.RelayHost = "10.1.2.3:51000";
    // With the three ports at 0 the form falls back on the port inside RelayHost. From 51000 it
    // derives signaling one below, 50999, and video one above, 51001.
    c.RelayUdpPort = 0;
    c.RelaySignalingPort = 0;
    c.RelayVideoPort = 0;
    const SessionsForm form = form_from_settings(c);
    EXPECT_EQ(form.remote_id, kLrm + "987 654 321");
    EXPECT_EQ(form.policy, 2);
    EXPECT_EQ(form.quality_index, 1);
    EXPECT_TRUE(form.can_remove_password);
    EXPECT_EQ(form.relay_host, "10.1.2.3");
    EXPECT_EQ(form.relay_udp_port, "51000");
    EXPECT_EQ(form.relay_signaling_port, "50999");
    EXPECT_EQ(form.relay_video_port, "51001");

    // An unknown stored policy selects no entry. If the form is then saved unchanged, its -1 is
    // stored as AlwaysAsk.
    c.InteractiveAccess = static_cast<config::AccessPolicy>(7);
    EXPECT_EQ(form_from_settings(c).policy, -1);
}

TEST(SessionsForm, RecentTileStatus) {
    // A fixed clock, so that the ages in the table fall exactly on the limits.
    const std::int64_t now = 1'800'000'000;
    struct Case {
        bool online;
        std::int64_t seen;
        TileStatus status;
        const char* text;
    };
    // Being online wins over the last sighting, however old. Otherwise the age decides: 59 seconds
    // shows as 1 minute and not 0, 600 seconds still counts as recent and 601 does not. A sighting
    // time of 0 means offline and is not treated as a very old age in minutes.
    const Case cases[] = {
        {true, 0, TileStatus::online, "● متصل"},
        {true, now - 100000, TileStatus::online, "● متصل"},
        {false, now - 59, TileStatus::seen_recently, "◍ قبل 1 د"},
        {false, now - 300, TileStatus::seen_recently, "◍ قبل 5 د"},
        {false, now - 600, TileStatus::seen_recently, "◍ قبل 10 د"},
        {false, now - 601, TileStatus::offline, "○ غير متصل"},
        {false, 0, TileStatus::offline, "○ غير متصل"},
        {false, now, TileStatus::seen_recently, "● غير متصل"},
    };
    for (const Case& c : cases) {
        const TileText tile = recent_tile_text("111222333", c.online, c.seen, now);
        EXPECT_EQ(tile.status, c.status) << c.text;
        // The tile holds the grouped ID on its first line and the status on its second.
        EXPECT_EQ(tile.text, kLrm + "111 222 333\n" + c.text);
    }
}

}  // namespace
}  // namespace kelu::ui
