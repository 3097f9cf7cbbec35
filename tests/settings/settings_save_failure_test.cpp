// A save the registry refuses must say so, naming what failed and the Windows error, and must
// not lose what the key held.
#include <gtest/gtest.h>

#include "platform/registry_win.h"
#include "settings/registry_test_support.h"
#include "settings/settings_store_win.h"

using namespace kelu::config;
using namespace kelu::test;

namespace {

using SettingsSaveFailure = ProgramRegistryTest;

TEST_F(SettingsSaveFailure, AKeyThatRefusesWritingIsReportedWithItsError) {
    write_text(kCurrentKey, L"KeluId", L"123456789");
    {
        ReadOnlyKey locked(kCurrentKey);
        ASSERT_TRUE(locked.ok());
        AppConfig c;
        c.KeluId = "987654321";
        c.Port = 50999;
        const SaveResult saved = save_settings(c);
        ASSERT_FALSE(saved);
        ASSERT_TRUE(saved.failure().has_value());
        EXPECT_EQ(saved.failure()->what, kSettingsKeyName);
        EXPECT_EQ(saved.failure()->error, static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(saved.failure()->reason.empty());
        const std::string text = save_failure_text(saved);
        EXPECT_NE(text.find("opening the settings key failed with error 5"), std::string::npos)
            << text;

        // Still readable, and what it held is untouched.
        AppConfig loaded;
        EXPECT_TRUE(load_settings(loaded));
        EXPECT_EQ(loaded.KeluId, "123456789");
        EXPECT_FALSE(value_exists(kCurrentKey, L"Port"));
    }
    EXPECT_TRUE(save_settings(AppConfig{}));  // writable again: a save succeeds
}

TEST_F(SettingsSaveFailure, TheFirstValueTheRegistryRefusesIsNamed) {
    write_dword(kCurrentKey, L"Port", 50410);
    // A handle that may read but not set values: every write is refused by the registry itself.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kCurrentKey, 0, KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    AppConfig c;
    c.KeluId = "987654321";
    const SaveResult saved = write_settings(key, c);
    RegCloseKey(key);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.failure()->what, "Mode");  // the first value a save writes
    EXPECT_EQ(saved.failure()->error, static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(save_failure_text(saved).rfind(
                  "The settings could not be saved to the registry: writing \"Mode\" failed with "
                  "error 5 (",
                  0),
              0u)
        << save_failure_text(saved);
}

TEST_F(SettingsSaveFailure, ASuccessfulSaveReportsNothing) {
    const SaveResult saved = save_settings(AppConfig{});
    EXPECT_TRUE(saved);
    EXPECT_FALSE(saved.failure().has_value());
    EXPECT_EQ(save_failure_text(saved), "");
}

}  // namespace
