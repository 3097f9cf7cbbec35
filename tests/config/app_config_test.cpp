/*
 * Checks the settings record by itself first: default values, copying and moving, quality presets
 * and the screenshot folder. The last two tests then put the shared holder under real threads, one
 * looking for mixed records and one for waits that end at the right change. The mixed-record test
 * writes to the process-wide app_config() and finishes by storing a default record there, so its
 * 300-character host does not leak into later tests. The waiting test builds its own
 * SharedAppConfig and leaves the process-wide one alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/app_config.h"

using namespace kelu::config;

TEST(AppConfig, Defaults) {
    const AppConfig c;
    EXPECT_EQ(c.Mode, RunMode::Host);
    EXPECT_FALSE(c.AllowDirectLan);
    EXPECT_TRUE(c.UseRelay);
    EXPECT_EQ(c.RelayHost, std::string(kDefaultRelayHost) + ":50400");
    // One sum stands for four checks: as long as no port is negative, it is 0 only when each of
    // them is 0.
    EXPECT_EQ(c.RelaySignalingPort + c.RelayUdpPort + c.RelayVideoPort + c.RelayFilePort, 0);
    EXPECT_EQ(c.RelayServerPlatform, 0);
    EXPECT_EQ(c.RelayServerHost, kDefaultRelayHost);
    EXPECT_EQ(c.RelayServerUser, "root");
    EXPECT_EQ(c.Port, 50410);
    EXPECT_TRUE(c.StartWithWindows);
    EXPECT_FALSE(c.AutoSetupDone);
    EXPECT_EQ(c.HostIp, "127.0.0.1");
    EXPECT_EQ(c.KeluId, "");
    EXPECT_EQ(c.RemoteKeluId, "");
    EXPECT_EQ(c.MaxWidth, 1280u);
    EXPECT_EQ(c.JpegQuality, 62);
    EXPECT_EQ(c.FrameMs, 16);
    EXPECT_TRUE(c.AdaptiveFps);
    EXPECT_TRUE(c.AutoAdaptResolution);
    EXPECT_EQ(c.QualityPreset, QualityPreset::Speed);
    EXPECT_EQ(c.ViewMode, ViewMode::Shrink);
    EXPECT_TRUE(c.KeyboardCapture);
    EXPECT_TRUE(c.FastKeyRepeat);
    EXPECT_FALSE(c.StartFullscreen);
    EXPECT_EQ(c.FullscreenMode, FullscreenMode::Borderless);
    EXPECT_FALSE(c.ShowCursor);
    EXPECT_EQ(c.ScreenshotPath, "");
    EXPECT_EQ(c.InteractiveAccess, AccessPolicy::AskWhileOpen);
    EXPECT_EQ(c.UnattendedPasswordHash, "");
    EXPECT_EQ(c.RemoteAccessPassword, "");
    EXPECT_FALSE(c.RestrictAccessAcl);
    EXPECT_TRUE(c.AccessAllowedClients.empty());
    EXPECT_FALSE(c.GlobalLockRemoteOnSessionEnd);
    EXPECT_EQ(c.PermissionProfiles, default_permission_profiles());
    EXPECT_EQ(c.SelectedPermissionProfile, 0);
    EXPECT_FALSE(c.ScreenFrameEnabled);
    EXPECT_EQ(c.ScreenFrameColor, 11195392u);
    EXPECT_EQ(c.ScreenFrameOpacity, 50);
    EXPECT_EQ(c.ScreenFrameWidth, 5);
    EXPECT_FALSE(c.EnableFileLog);
    EXPECT_EQ(c.UnencryptedPeers, UnencryptedPeers::Ask);
}

TEST(AppConfig, CopyIsDeepAndMoveEmptiesTheSource) {
    AppConfig a;
    a.AccessAllowedClients = {"123456789"};
    a.KeluId = "111222333";
    a.Port = 7000;
    AppConfig b = a;
    // Both edits go to the copy. If the lists were shared, a would show 2 clients and its profile
    // 1 would gain ControlDevice, which the built-in profile leaves off.
    b.AccessAllowedClients.push_back("987654321");
    b.PermissionProfiles[1].ControlDevice = true;
    EXPECT_EQ(a.AccessAllowedClients.size(), 1u);
    EXPECT_FALSE(a.PermissionProfiles[1].ControlDevice);

    // b holds 2 clients by now, so an assignment that cleared its target before reading the source
    // would leave 0.
    b = b;  // self-assignment leaves it unchanged
    EXPECT_EQ(b.AccessAllowedClients.size(), 2u);

    AppConfig moved(std::move(a));
    EXPECT_EQ(moved.KeluId, "111222333");
    EXPECT_EQ(moved.Port, 7000);
    EXPECT_EQ(moved.AccessAllowedClients.size(), 1u);
    // Reading a after the move is deliberate. The standard leaves a moved-from std::string valid
    // but unspecified, so the record itself has to empty these members. RelayHost and HostIp have
    // non-empty defaults, so a source reset to defaults would fail here too.
    EXPECT_TRUE(a.KeluId.empty());
    EXPECT_TRUE(a.RelayHost.empty());
    EXPECT_TRUE(a.HostIp.empty());
    EXPECT_TRUE(a.AccessAllowedClients.empty());
    EXPECT_TRUE(a.PermissionProfiles.empty());
    EXPECT_EQ(a.Port, 7000);  // scalars stay
}

TEST(AppConfig, QualityPresets) {
    AppConfig c;
    // Balanced must reverse both flags set here, to true and false, while Best is expected to end
    // with them as they stand.
    c.AdaptiveFps = false;
    c.AutoAdaptResolution = true;
    apply_quality_preset(c, QualityPreset::Best);
    EXPECT_EQ(c.QualityPreset, QualityPreset::Best);
    EXPECT_EQ(c.MaxWidth, 0u);
    EXPECT_EQ(c.JpegQuality, 95);
    EXPECT_EQ(c.FrameMs, 25);
    EXPECT_FALSE(c.AdaptiveFps);
    EXPECT_TRUE(c.AutoAdaptResolution);

    apply_quality_preset(c, QualityPreset::Balanced);
    EXPECT_EQ(c.MaxWidth, 1280u);
    EXPECT_EQ(c.JpegQuality, 68);
    EXPECT_EQ(c.FrameMs, 22);
    EXPECT_TRUE(c.AdaptiveFps);
    EXPECT_FALSE(c.AutoAdaptResolution);

    // The frame is off by default, so it is switched on first; otherwise the check that Speed
    // turns it off would pass without the preset doing anything.
    c.ScreenFrameEnabled = true;
    apply_quality_preset(c, QualityPreset::Speed);
    EXPECT_EQ(c.JpegQuality, 62);
    EXPECT_EQ(c.FrameMs, 16);
    EXPECT_FALSE(c.ScreenFrameEnabled);

    // A preset value without a name is still stored in the field, but width, quality and frame
    // time stay as Speed left them.
    const AppConfig before = c;
    constexpr auto kUnnamed = static_cast<QualityPreset>(7);
    apply_quality_preset(c, kUnnamed);
    EXPECT_EQ(c.QualityPreset, kUnnamed);
    EXPECT_EQ(c.MaxWidth, before.MaxWidth);
    EXPECT_EQ(c.JpegQuality, before.JpegQuality);
    EXPECT_EQ(c.FrameMs, before.FrameMs);
}

TEST(AppConfig, DefaultScreenshotFolder) {
    const std::string& f = default_screenshot_folder();
    EXPECT_EQ(&f, &default_screenshot_folder());  // computed once
#ifdef _WIN32
    // The suffix is 9 characters long with its backslash, and something must stand before it. The
    // ASSERT also guards the next line: for a shorter string, size() - 9 would wrap round and
    // substr would throw.
    ASSERT_GT(f.size(), 9u);
    EXPECT_EQ(f.substr(f.size() - 9), "\\KeluDesk");
#else
    EXPECT_EQ(f, "KeluMate");
#endif
}

TEST(AppConfig, SharedInstanceReadersNeverSeeATornRecord) {
    // Writers flip between two whole records; every reader's view must be one of them.
    AppConfig x, y;
    // The records differ in two separate fields and in length as well as text, so x's host beside
    // y's client list matches neither record.
    x.RelayHost = std::string(300, 'x');
    x.AccessAllowedClients.assign(20, "111111111");
    y.RelayHost = std::string(5, 'y');
    y.AccessAllowedClients.assign(3, "222222222");
    // Must happen before the reading loop starts, which counts any record other than x or y as
    // bad.
    app_config().replace(x);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread writer([&] {
        // Odd rounds store x and even ones y, so the run begins with y and ends with x at i =
        // 19999. Setting stop afterwards ends both the editor and the reading loop.
        for (int i = 0; i < 20000; ++i) app_config().replace(i % 2 ? x : y);
        stop = true;
    });
    std::thread editor([&] {
        while (!stop) {
            app_config().update([&](AppConfig& c) {
                // The look at the old record and its replacement happen inside one update call, so
                // this writer also only ever leaves a whole x or y behind.
                if (c.RelayHost[0] == 'x') c = y; else c = x;
                return 0;
            });
        }
    });
    while (!stop) {
        const AppConfig s = app_config().snapshot();
        const bool is_x = s.RelayHost == x.RelayHost && s.AccessAllowedClients == x.AccessAllowedClients;
        const bool is_y = s.RelayHost == y.RelayHost && s.AccessAllowedClients == y.AccessAllowedClients;
        if (!is_x && !is_y) ++bad;
        // The callback returns a size by value, so nothing refers to the shared record once read()
        // is over.
        const std::size_t n = app_config().read([](const AppConfig& c) { return c.RelayHost.size(); });
        if (n != 300 && n != 5) ++bad;
    }
    // Both threads use locals of this test by reference and must end before those go away;
    // destroying a std::thread that was not joined would also end the program.
    writer.join();
    editor.join();
    EXPECT_EQ(bad.load(), 0);
    app_config().replace(AppConfig{});
}

// A thread waiting on the shared settings wakes for the change that makes its condition true
// (and for wake() after a flag of its own was set), not before, and gives up at its time-out.
TEST(SharedAppConfig, WaitersWakeForTheChangeTheyWaitFor) {
    using namespace std::chrono_literals;
    // RemoteKeluId starts empty and nobody changes it, so this wait can only end by its 30 ms
    // limit and return false.
    kelu::config::SharedAppConfig shared;
    EXPECT_FALSE(shared.wait_until(
        [](const kelu::config::AppConfig& c) { return !c.RemoteKeluId.empty(); }, 30ms));

    std::atomic<bool> flag{false};
    // Doubles as a hand-over between the threads: the waiter stores 1 or 2 after a wake, and the
    // main thread sets it back to 0 to let the waiter go on to its second round.
    std::atomic<int> woke_with{0};  // 1: the settings, 2: the flag
    std::thread waiter([&] {
        for (int round = 0; round < 2; ++round) {
            const bool held = shared.wait_until(
                [&](const kelu::config::AppConfig& c) {
                    return flag.load() || c.RemoteKeluId == "123456789";
                },
                20s);
            if (!held) return;
            woke_with = flag.load() ? 2 : 1;
            // The ID is cleared before the second round; otherwise the old match would satisfy the
            // condition at once, without the flag.
            if (round == 0)
                shared.update([](kelu::config::AppConfig& c) { c.RemoteKeluId.clear(); });
            while (round == 0 && woke_with.load() != 0) std::this_thread::sleep_for(1ms);
        }
    });
    shared.update([](kelu::config::AppConfig& c) { c.RemoteKeluId = "1"; });  // not yet
    shared.update([](kelu::config::AppConfig& c) { c.RemoteKeluId = "123456789"; });
    while (woke_with.load() == 0) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(woke_with.load(), 1);
    woke_with = 0;
    // The flag is set before wake(), because the woken waiter tests its condition again and would
    // go back to sleep if it still read false.
    flag = true;
    shared.wake();
    waiter.join();
    EXPECT_EQ(woke_with.load(), 2);
}
