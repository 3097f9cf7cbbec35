/*
 * Checks loading and saving of the whole settings record against the real registry under the
 * current user. A load picks the current key or an older product's key, runs the upgrade ladder
 * when the stored version calls for it, fills in fallbacks, forces numbers into range and derives
 * the relay ports, and writes back only when something had to be upgraded. A save writes the
 * fields at version 43, protects the two secrets, removes legacy values and updates the logon
 * entry. Most cases plant raw values, call load_settings or save_settings, then compare both the
 * record and the raw values. Cases that plant version 43 do so to keep the ladder from changing
 * what they test.
 */
#include <gtest/gtest.h>

#include "config/default_relay.h"
#include "platform/registry_win.h"
#include "platform/executable_path.h"
#include "settings/settings_store_win.h"
#include "settings/settings_upgrade.h"
#include "settings/registry_test_support.h"
#include "platform/wide_text_win.h"
#include "system/start_with_windows_win.h"

using namespace kelu::config;
using namespace kelu::platform;
using namespace kelu::test;
using kelu::platform::to_wide;

namespace {

using SettingsStore = ProgramRegistryTest;

// What every load ends with when no deployment file sits beside the program.
void expect_builtin_relay(const AppConfig& c) {
    EXPECT_TRUE(c.UseRelay);
    EXPECT_EQ(c.RelayHost, kDefaultRelayAddress);
    EXPECT_EQ(c.RelayServerHost, kDefaultRelayHost);
    // The four ports are derived from one base: with 50400 for UDP, signaling is one below, video
    // one above and files two above.
    EXPECT_EQ(c.RelaySignalingPort, 50399);
    EXPECT_EQ(c.RelayUdpPort, 50400);
    EXPECT_EQ(c.RelayVideoPort, 50401);
    EXPECT_EQ(c.RelayFilePort, 50402);
}

// Gives a record whose fields differ from what a load would fall back to, so a field that is not
// saved or not read back shows up as a difference. The relay address and ports stay at their
// defaults, because a load derives the ports anyway. A new setting belongs here too, or the round
// trip can't notice that it is lost.
AppConfig every_field_changed() {
    AppConfig c;
    c.Mode = RunMode::Client;
    c.AllowDirectLan = true;
    c.RelayServerPlatform = 7;
    c.RelayServerUser = "operator";
    c.Port = 50999;
    c.StartWithWindows = false;
    c.AutoSetupDone = true;
    c.HostIp = "192.168.5.20";
    c.KeluId = "123456789";
    c.RemoteKeluId = "987654321";
    c.MaxWidth = 1920;
    c.JpegQuality = 77;
    c.FrameMs = 33;
    c.AdaptiveFps = false;
    c.AutoAdaptResolution = false;
    c.QualityPreset = QualityPreset::Best;
    c.ViewMode = ViewMode::Stretch;
    c.KeyboardCapture = false;
    c.FastKeyRepeat = false;
    c.StartFullscreen = true;
    c.FullscreenMode = FullscreenMode::BorderlessTopmost;
    c.ShowCursor = true;
    c.ScreenshotPath = "D:\\Bilder\\Schnapp \xd8\xb5\xd9\x88\xd8\xb1";  // non-ASCII survives
    c.InteractiveAccess = AccessPolicy::AutoAccept;
    c.UnattendedPasswordHash = "sha256:" + std::string(64, 'a');
    c.RemoteAccessPassword = "p\xc3\xa4ss word";
    c.RestrictAccessAcl = true;
    c.AccessAllowedClients = {"111222333", "444555666"};
    c.GlobalLockRemoteOnSessionEnd = true;
    c.PermissionProfiles[1] = {"Viewers", false, true, false, true};
    c.SelectedPermissionProfile = 3;
    c.ScreenFrameEnabled = true;
    c.ScreenFrameColor = 0x00112233;
    c.ScreenFrameOpacity = 80;
    c.ScreenFrameWidth = 12;
    c.EnableFileLog = true;
    c.UnencryptedPeers = UnencryptedPeers::Refuse;
    return c;
}

}  // namespace

TEST_F(SettingsStore, NoKeyGivesDefaultsAndWritesNothing) {
    // Starting from a changed record proves that the load resets the fields instead of leaving old
    // content in place.
    AppConfig c = every_field_changed();
    EXPECT_FALSE(load_settings(c));
    AppConfig expected;
    // These values are worked out during the load and are not in a freshly built record, so they
    // have to be set by hand before comparing.
    expected.ScreenshotPath = default_screenshot_folder();
    expected.RelaySignalingPort = 50399;
    expected.RelayUdpPort = 50400;
    expected.RelayVideoPort = 50401;
    expected.RelayFilePort = 50402;
    // The casts limit the comparison to the AppConfigFields part of the record.
    EXPECT_EQ(static_cast<const AppConfigFields&>(c),
              static_cast<const AppConfigFields&>(expected));
    EXPECT_FALSE(key_exists(kCurrentKey));
    // A load that finds nothing must not register the program to start at logon either.
    EXPECT_FALSE(value_exists(kRunKey, L"KeluDesk"));
}

TEST_F(SettingsStore, SaveThenLoadKeepsEveryField) {
    const AppConfig saved = every_field_changed();
    ASSERT_TRUE(save_settings(saved));
    EXPECT_EQ(read_dword(kCurrentKey, L"SettingsVersion"), 43u);
    // The remote ID is written under its older name as well as under RemoteKeluId.
    EXPECT_EQ(read_text(kCurrentKey, L"SessionId"), L"987654321");
    EXPECT_EQ(read_text(kCurrentKey, L"AccessAllowedClients"), L"111222333,444555666");
    EXPECT_EQ(read_dword(kCurrentKey, L"Mode"), 1u);
    EXPECT_EQ(read_dword(kCurrentKey, L"AllowDirectLan"), 1u);
    EXPECT_EQ(read_text(kCurrentKey, L"PermProf1_Name"), L"Viewers");
    EXPECT_EQ(read_dword(kCurrentKey, L"PermProf1_Enabled"), 0u);

    AppConfig loaded;
    EXPECT_TRUE(load_settings(loaded));
    AppConfig expected = saved;
    // The saved record had no derived ports, but the loaded one does, so the expected copy needs
    // them.
    expected.RelaySignalingPort = 50399;
    expected.RelayUdpPort = 50400;
    expected.RelayVideoPort = 50401;
    expected.RelayFilePort = 50402;
    EXPECT_EQ(static_cast<const AppConfigFields&>(loaded),
              static_cast<const AppConfigFields&>(expected));
}

TEST_F(SettingsStore, TheUnattendedPasswordHashIsNotStoredInTheClear) {
    // The hash is what a client's proof is keyed with: protected like the password.
    const std::string hash = "pbkdf2:100000:" + std::string(64, 'c');
    AppConfig c;
    c.UnattendedPasswordHash = hash;
    ASSERT_TRUE(save_settings(c));
    const std::wstring stored = read_text(kCurrentKey, L"UnattendedPasswordHash").value_or(L"");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(stored.rfind(L"dpapi1:", 0), 0u);
    // A short run of the repeated letter is enough to reveal the hash, even if only part of it
    // were stored plainly.
    EXPECT_EQ(stored.find(L"cccccccc"), std::wstring::npos);
    AppConfig loaded;
    load_settings(loaded);
    EXPECT_EQ(loaded.UnattendedPasswordHash, hash);

    // The plain value an older version wrote is still read, and protected at the next save.
    write_text(kCurrentKey, L"UnattendedPasswordHash", std::wstring(hash.begin(), hash.end()));
    // Widening character by character works because the hash text is pure ASCII.
    load_settings(loaded);
    EXPECT_EQ(loaded.UnattendedPasswordHash, hash);
    // Saving what was just loaded is the step that turns the plain value into a protected one.
    ASSERT_TRUE(save_settings(loaded));
    EXPECT_EQ(read_text(kCurrentKey, L"UnattendedPasswordHash")->find(L"cccccccc"),
              std::wstring::npos);
    load_settings(loaded);
    EXPECT_EQ(loaded.UnattendedPasswordHash, hash);
}

TEST_F(SettingsStore, RemoteAccessPasswordIsNotStoredInTheClear) {
    AppConfig c;
    c.RemoteAccessPassword = "Tr0ub4dor&3";
    ASSERT_TRUE(save_settings(c));
    const std::wstring stored = read_text(kCurrentKey, L"RemoteAccessPassword").value_or(L"");
    EXPECT_EQ(stored.rfind(L"dpapi1:", 0), 0u);
    EXPECT_EQ(stored.find(L"Tr0ub4dor"), std::wstring::npos);
    AppConfig loaded;
    load_settings(loaded);
    EXPECT_EQ(loaded.RemoteAccessPassword, "Tr0ub4dor&3");

    // A long password still fits once protected and comes back whole.
    c.RemoteAccessPassword = std::string(400, 'x');
    ASSERT_TRUE(save_settings(c));
    load_settings(loaded);
    EXPECT_EQ(loaded.RemoteAccessPassword, c.RemoteAccessPassword);

    // An older version stored it plainly: still read, protected at the next save.
    write_text(kCurrentKey, L"RemoteAccessPassword", L"old plain");
    load_settings(loaded);
    EXPECT_EQ(loaded.RemoteAccessPassword, "old plain");
    // The loaded record carries the plain password, and saving it again must replace the readable
    // text in the registry.
    ASSERT_TRUE(save_settings(loaded));
    EXPECT_EQ(read_text(kCurrentKey, L"RemoteAccessPassword")->find(L"old plain"),
              std::wstring::npos);

    // A protected value that cannot be opened is dropped rather than shown as gibberish.
    write_text(kCurrentKey, L"RemoteAccessPassword", L"dpapi1:AAAAAAAA");
    load_settings(loaded);
    EXPECT_EQ(loaded.RemoteAccessPassword, "");
}

TEST_F(SettingsStore, CurrentVersionKeyIsNotWrittenBackOlderOneIs) {
    // The save creates a key at the current version, the state in which a load has nothing to
    // write.
    ASSERT_TRUE(save_settings(AppConfig{}));
    // A legacy value only a save would delete shows whether the load wrote.
    write_text(kCurrentKey, L"VideoCodec", L"h264");
    AppConfig c;
    EXPECT_TRUE(load_settings(c));
    EXPECT_TRUE(value_exists(kCurrentKey, L"VideoCodec"));

    // One version below the current one is enough to make the load save, which removes the legacy
    // value and raises the version.
    write_dword(kCurrentKey, L"SettingsVersion", 42);
    EXPECT_TRUE(load_settings(c));
    EXPECT_FALSE(value_exists(kCurrentKey, L"VideoCodec"));
    EXPECT_EQ(read_dword(kCurrentKey, L"SettingsVersion"), 43u);
}

TEST_F(SettingsStore, OlderKeyIsUpgradedIntoTheCurrentKeyAndLeftAlone) {
    // Version 20 lies partway up the ladder, so the later steps run and the earliest ones don't.
    // The ladder turns port 21118 into 50410 and quality 70 into 65, while the host address passes
    // through.
    write_dword(kKeluReachKey, L"SettingsVersion", 20);
    write_dword(kKeluReachKey, L"Port", 21118);
    write_dword(kKeluReachKey, L"JpegQuality", 70);
    write_text(kKeluReachKey, L"KeluId", L"123-456-789");
    write_text(kKeluReachKey, L"HostIp", L"10.0.0.8");
    write_dword(kKeluReachKey, L"WolMode", 1);
    write_dword(kKeluReachKey, L"FirewallDone", 1);
    // The count is taken before the load so that an added or deleted value in the old key would be
    // noticed, not just a changed one.
    const DWORD values_before = value_count(kKeluReachKey);

    AppConfig c;
    EXPECT_TRUE(load_settings(c));
    EXPECT_EQ(c.Port, 50410);
    EXPECT_EQ(c.JpegQuality, 65);
    EXPECT_EQ(c.KeluId, "123-456-789");  // only the ladder's step 0 (before version 3) normalises
    EXPECT_EQ(c.HostIp, "10.0.0.8");
    // The upgraded record is stored during the load itself; the test never calls save_settings.
    EXPECT_EQ(read_dword(kCurrentKey, L"SettingsVersion"), 43u);
    EXPECT_EQ(read_dword(kCurrentKey, L"Port"), 50410u);
    EXPECT_EQ(read_text(kCurrentKey, L"HostIp"), L"10.0.0.8");
    // The legacy value is read from the old key at most; it is not copied over.
    EXPECT_FALSE(value_exists(kCurrentKey, L"WolMode"));

    EXPECT_EQ(value_count(kKeluReachKey), values_before);
    EXPECT_EQ(read_dword(kKeluReachKey, L"SettingsVersion"), 20u);
    EXPECT_EQ(read_dword(kKeluReachKey, L"Port"), 21118u);
    EXPECT_EQ(read_dword(kKeluReachKey, L"WolMode"), 1u);

    // From now on the current key shadows the older one.
    write_dword(kKeluReachKey, L"Port", 6000);
    // The old key now holds a different port, so reading 50410 proves that it was not consulted
    // again.
    load_settings(c);
    EXPECT_EQ(c.Port, 50410);
}

TEST_F(SettingsStore, KeluMateIsReadBeforeKeluReach) {
    // Both older keys hold an address, so the result shows which one is tried first. The other key
    // is not merged in.
    write_dword(kKeluMateKey, L"SettingsVersion", 43);
    write_text(kKeluMateKey, L"HostIp", L"10.0.0.1");
    write_text(kKeluReachKey, L"HostIp", L"10.0.0.2");
    AppConfig c;
    EXPECT_TRUE(load_settings(c));
    EXPECT_EQ(c.HostIp, "10.0.0.1");
}

TEST_F(SettingsStore, KeyWithoutVersionRunsTheWholeLadder) {
    // An earlier version's key: it holds a device ID (step 0 replaces this invalid one).
    write_text(kCurrentKey, L"KeluId", L"12-34");
    // With no version stored the key counts as older than all ladder steps, so this quality and
    // the profile name below are reset although both are valid.
    write_dword(kCurrentKey, L"JpegQuality", 70);
    write_text(kCurrentKey, L"PermProf1_Name", L"Viewers");
    AppConfig c;
    EXPECT_TRUE(load_settings(c));
    EXPECT_EQ(c.JpegQuality, 65);
    EXPECT_EQ(c.InteractiveAccess, AccessPolicy::AutoAccept);
    EXPECT_FALSE(c.AutoAdaptResolution);
    EXPECT_EQ(c.FrameMs, 20);
    EXPECT_EQ(c.PermissionProfiles, default_permission_profiles());
    // The size must be checked with an assertion, as the comparison below would say little about
    // an ID that is empty on both sides.
    ASSERT_EQ(c.KeluId.size(), 9u);  // a fresh device ID, stored at once
    EXPECT_EQ(read_text(kCurrentKey, L"KeluId"), to_wide(c.KeluId));
    EXPECT_EQ(read_dword(kCurrentKey, L"SettingsVersion"), 43u);
    // No relay was stored here, so the load has to end with the built-in one.
    expect_builtin_relay(c);
}

// A .reg file imported before the program first ran: no version, no device ID. Its values are
// the administrator's, not an old installation's, so no ladder row resets them.
TEST_F(SettingsStore, KeyPresetByAnAdministratorKeepsItsValues) {
    // The port in the address is the base for the others: 6000 gives 5999 for signaling, 6000 for
    // UDP, 6001 for video and 6002 for files.
    write_text(kCurrentKey, L"RelayHost", L"relay.example.com:6000");
    write_dword(kCurrentKey, L"UseRelay", 1);
    write_dword(kCurrentKey, L"AllowDirectLan", 0);
    // Both this and the access value below are ones the ladder would change, to 65 and to
    // AutoAccept, so they show that no step ran.
    write_dword(kCurrentKey, L"JpegQuality", 70);
    write_dword(kCurrentKey, L"InteractiveAccess", 0);
    AppConfig c;
    EXPECT_TRUE(load_settings(c));
    // The administrator's relay port survives the first run, with the ports derived from it.
    EXPECT_EQ(c.RelayHost, "relay.example.com:6000");
    EXPECT_EQ(c.RelayServerHost, "relay.example.com");
    EXPECT_EQ(c.RelaySignalingPort, 5999);
    EXPECT_EQ(c.RelayUdpPort, 6000);
    EXPECT_EQ(c.RelayVideoPort, 6001);
    EXPECT_EQ(c.RelayFilePort, 6002);
    EXPECT_TRUE(c.UseRelay);
    EXPECT_FALSE(c.AllowDirectLan);
    EXPECT_EQ(c.JpegQuality, 70);
    EXPECT_EQ(c.InteractiveAccess, AccessPolicy::AlwaysAsk);
    // Saved at once at the current version, so the next start reads it as its own.
    EXPECT_EQ(read_dword(kCurrentKey, L"SettingsVersion"), 43u);
    EXPECT_EQ(read_text(kCurrentKey, L"RelayHost"), L"relay.example.com:6000");
    EXPECT_EQ(read_dword(kCurrentKey, L"RelayUdpPort"), 6000u);
    EXPECT_EQ(read_text(kCurrentKey, L"RelayServerHost"), L"relay.example.com");
    AppConfig again;
    // The key now has a version, so this load takes the ordinary path and must come to the same
    // values.
    EXPECT_TRUE(load_settings(again));
    EXPECT_EQ(again.RelayHost, "relay.example.com:6000");
    EXPECT_EQ(again.JpegQuality, 70);

    // The same values under an older product's key are an old installation: upgraded.
    RegDeleteTreeW(HKEY_CURRENT_USER, kCurrentKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, kCurrentKey);
    write_text(kKeluMateKey, L"RelayHost", L"relay.example.com:6000");
    write_dword(kKeluMateKey, L"JpegQuality", 70);
    AppConfig old;
    // This key has no device ID either, so it is the place where the values were found, not their
    // content, that makes them an old installation.
    EXPECT_TRUE(load_settings(old));
    EXPECT_EQ(old.JpegQuality, 65);
    // The upgrade replaces even the stored relay address with the built-in one.
    expect_builtin_relay(old);
}

TEST_F(SettingsStore, MissingValuesTakeTheirLoadFallbacks) {
    // Fallbacks that differ from the record defaults are part of the behaviour.
    write_dword(kCurrentKey, L"SettingsVersion", 43);
    AppConfig c;
    EXPECT_TRUE(load_settings(c));
    EXPECT_TRUE(c.AllowDirectLan);
    EXPECT_FALSE(c.KeyboardCapture);
    EXPECT_FALSE(c.FastKeyRepeat);
    EXPECT_TRUE(c.StartWithWindows);
    EXPECT_EQ(c.Port, 50410);
    EXPECT_EQ(c.HostIp, "127.0.0.1");
    EXPECT_EQ(c.MaxWidth, 1280u);
    EXPECT_EQ(c.JpegQuality, 62);
    EXPECT_EQ(c.FrameMs, 16);
    EXPECT_TRUE(c.AdaptiveFps);
    EXPECT_TRUE(c.AutoAdaptResolution);
    EXPECT_EQ(c.ScreenshotPath, default_screenshot_folder());
    EXPECT_EQ(c.ScreenFrameColor, 0x00AAD400u);
    EXPECT_EQ(c.PermissionProfiles, default_permission_profiles());
    expect_builtin_relay(c);
}

TEST_F(SettingsStore, StoredNumbersAreCutAndForcedIntoRange) {
    // One row of the table: a stored number, the field it should reach and the value expected
    // there. Lambdas without captures convert to the plain function pointer, and 64 bits hold
    // signed and unsigned fields alike.
    struct Case {
        const wchar_t* name;
        DWORD stored;
        std::int64_t expected;
        std::int64_t (*field)(const AppConfig&);
    };
    // Some rows cut the number to the field's width: 0x1C350 keeps its low 16 bits, which are
    // 50000, and 0x105 keeps its low byte, 5. Others are clamped, and 0xFFFFFFF6 is read as -10
    // first and so ends at 0. A profile index outside 0 to 3 becomes 0 instead of the nearest
    // valid one. MaxWidth 0 is let through although 100 is raised to 640, and an access value of 7
    // is kept as it is.
    const Case cases[] = {
        {L"JpegQuality", 0, 1, [](const AppConfig& c) -> std::int64_t { return c.JpegQuality; }},
        {L"JpegQuality", 250, 100,
         [](const AppConfig& c) -> std::int64_t { return c.JpegQuality; }},
        {L"FrameMs", 5, 12, [](const AppConfig& c) -> std::int64_t { return c.FrameMs; }},
        {L"MaxWidth", 100, 640, [](const AppConfig& c) -> std::int64_t { return c.MaxWidth; }},
        {L"MaxWidth", 0, 0, [](const AppConfig& c) -> std::int64_t { return c.MaxWidth; }},
        {L"SelectedPermissionProfile", 9, 0,
         [](const AppConfig& c) -> std::int64_t { return c.SelectedPermissionProfile; }},
        {L"SelectedPermissionProfile", 4, 0,
         [](const AppConfig& c) -> std::int64_t { return c.SelectedPermissionProfile; }},
        {L"SelectedPermissionProfile", 0xFFFFFFFF, 0,
         [](const AppConfig& c) -> std::int64_t { return c.SelectedPermissionProfile; }},
        {L"SelectedPermissionProfile", 3, 3,
         [](const AppConfig& c) -> std::int64_t { return c.SelectedPermissionProfile; }},
        {L"Mode", 2, 0, [](const AppConfig& c) -> std::int64_t { return stored(c.Mode); }},
        {L"Mode", 1, 1, [](const AppConfig& c) -> std::int64_t { return stored(c.Mode); }},
        {L"Port", 0x1C350, 50000, [](const AppConfig& c) -> std::int64_t { return c.Port; }},
        {L"QualityPreset", 0x105, 5,
         [](const AppConfig& c) -> std::int64_t { return stored(c.QualityPreset); }},
        {L"InteractiveAccess", 7, 7,
         [](const AppConfig& c) -> std::int64_t { return stored(c.InteractiveAccess); }},
        {L"ScreenFrameOpacity", 0xFFFFFFF6, 0,
         [](const AppConfig& c) -> std::int64_t { return c.ScreenFrameOpacity; }},
        {L"ScreenFrameWidth", 99, 50,
         [](const AppConfig& c) -> std::int64_t { return c.ScreenFrameWidth; }},
        {L"AllowDirectLan", 5, 1,
         [](const AppConfig& c) -> std::int64_t { return c.AllowDirectLan; }},
    };
    for (const Case& k : cases) {
        // The failing row is named in the output, since all rows share the same expectation line.
        SCOPED_TRACE(kelu::platform::to_utf8(k.name) + "=" + std::to_string(k.stored));
        // Clearing the keys per row keeps one row's value from reaching the next, as the fixture
        // only resets around the whole test.
        reset_program_registry();
        write_dword(kCurrentKey, L"SettingsVersion", 43);
        write_dword(kCurrentKey, k.name, k.stored);
        AppConfig c;
        load_settings(c);
        EXPECT_EQ(k.field(c), k.expected);
    }
}

TEST_F(SettingsStore, ValuesOfTheWrongTypeOrSizeFallBack) {
    write_dword(kCurrentKey, L"SettingsVersion", 43);
    // The text would be a valid port as a number, but text is not converted.
    write_text(kCurrentKey, L"Port", L"6000");
    write_dword(kCurrentKey, L"HostIp", 5);
    // An empty folder has the right type but still counts as missing.
    write_text(kCurrentKey, L"ScreenshotPath", L"");
    // write_text adds the terminator, so 512 letters take 513 units and are refused whole, not
    // cut, while 511 digits with their terminator fill exactly 512.
    write_text(kCurrentKey, L"RelayServerUser", std::wstring(512, L'u'));  // one unit too long
    write_text(kCurrentKey, L"KeluId", std::wstring(511, L'1'));           // just fits
    const std::uint64_t eight_bytes = 1;
    // The number fits easily, but its type and its eight bytes are not those of a DWORD, so the
    // fallback of 62 applies.
    write_raw(kCurrentKey, L"JpegQuality", REG_QWORD, &eight_bytes, sizeof(eight_bytes));
    AppConfig c;
    EXPECT_TRUE(load_settings(c));
    EXPECT_EQ(c.Port, 50410);
    EXPECT_EQ(c.HostIp, "127.0.0.1");
    EXPECT_EQ(c.ScreenshotPath, default_screenshot_folder());
    EXPECT_EQ(c.RelayServerUser, "root");
    // At the current version a load does not check the form of the device ID, so this long text
    // arrives unchanged.
    EXPECT_EQ(c.KeluId, std::string(511, '1'));
    EXPECT_EQ(c.JpegQuality, 62);
}

TEST_F(SettingsStore, AccessListLoadsOnlyValidIds) {
    write_dword(kCurrentKey, L"SettingsVersion", 43);
    // The spaces are stripped from the first ID before it is checked; the letters and the
    // two-digit entry are dropped and the order of the rest is kept.
    write_text(kCurrentKey, L"AccessAllowedClients", L" 123 456 789 ,abcdef,987654321,12");
    AppConfig c;
    load_settings(c);
    EXPECT_EQ(c.AccessAllowedClients, (std::vector<std::string>{"123456789", "987654321"}));
}

TEST_F(SettingsStore, OlderIdNamesAreReadAndReplaced) {
    write_dword(kCurrentKey, L"SettingsVersion", 43);
    // An empty value under the current name must not hide the older one. RemoteKeluId is missing
    // altogether and falls back to SessionId.
    write_text(kCurrentKey, L"KeluId", L"");
    write_text(kCurrentKey, L"KeluCode", L"555666777");
    write_text(kCurrentKey, L"SessionId", L"111222333");
    AppConfig c;
    load_settings(c);
    EXPECT_EQ(c.KeluId, "555666777");
    EXPECT_EQ(c.RemoteKeluId, "111222333");
    // The save moves the device ID to its current name and deletes the name it was read from.
    ASSERT_TRUE(save_settings(c));
    EXPECT_EQ(read_text(kCurrentKey, L"KeluId"), L"555666777");
    EXPECT_EQ(read_text(kCurrentKey, L"RemoteKeluId"), L"111222333");
    EXPECT_FALSE(value_exists(kCurrentKey, L"KeluCode"));
}

TEST_F(SettingsStore, EverySaveRemovesEveryLegacyValue) {
    // The type doesn't matter here, because a save deletes these values by name without reading
    // them.
    for (const std::wstring& name : legacy_value_names()) write_dword(kCurrentKey, name.c_str(), 1);
    // The stored version has no say in a save: it is overwritten with 43 and no ladder step runs.
    write_dword(kCurrentKey, L"SettingsVersion", 12);
    write_dword(kCurrentKey, L"FirewallDone", 1);  // values of other parts stay
    ASSERT_TRUE(save_settings(AppConfig{}));
    for (const std::wstring& name : legacy_value_names()) {
        EXPECT_FALSE(value_exists(kCurrentKey, name.c_str())) << kelu::platform::to_utf8(name);
    }
    EXPECT_EQ(read_dword(kCurrentKey, L"SettingsVersion"), 43u);
    EXPECT_EQ(read_dword(kCurrentKey, L"FirewallDone"), 1u);
}

TEST_F(SettingsStore, SaveFollowsStartWithWindows) {
    // The logon entry is a command line, so the path needs quotes in case it contains spaces.
    const std::wstring quoted = L"\"" + kelu::platform::executable_path_wide() + L"\"";
    AppConfig c;
    ASSERT_TRUE(save_settings(c));  // the default registers the program
    EXPECT_EQ(read_text(kRunKey, L"KeluDesk"), quoted);
    c.StartWithWindows = false;
    ASSERT_TRUE(save_settings(c));
    EXPECT_FALSE(value_exists(kRunKey, L"KeluDesk"));
    // The entry is already gone, and a second save must not report that as a failure.
    ASSERT_TRUE(save_settings(c));
    EXPECT_FALSE(value_exists(kRunKey, L"KeluDesk"));
    EXPECT_EQ(read_dword(kCurrentKey, L"StartWithWindows"), 0u);
}

TEST_F(SettingsStore, SaveWritesTheNormalisedRelayFields) {
    AppConfig c;
    c.RelayHost = "relay.example.net:6000";
    // With the host field empty, its stored value can only have been taken from the address above.
    c.RelayServerHost.clear();
    ASSERT_TRUE(save_settings(c));
    EXPECT_EQ(read_text(kCurrentKey, L"RelayHost"), L"relay.example.net:6000");
    EXPECT_EQ(read_text(kCurrentKey, L"RelayServerHost"), L"relay.example.net");
    EXPECT_EQ(read_dword(kCurrentKey, L"RelaySignalingPort"), 5999u);
    EXPECT_EQ(read_dword(kCurrentKey, L"RelayFilePort"), 6002u);
    // The ports are worked out on a copy, so a caller that needs them has to load the settings
    // again.
    EXPECT_EQ(c.RelayUdpPort, 0);  // the caller's record is untouched
}
