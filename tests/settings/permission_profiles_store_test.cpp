/*
 * Checks how permission profiles are laid over built-in ones in the registry, under value names
 * made of PermProf, the index and the field. The tests plant or inspect values directly through
 * the registry helpers and use the store functions for the other half, so a matching mistake in
 * reading and writing can't hide. The later cases go through save_settings and load_settings to
 * pin the length of the saved list. The fixture clears the program's keys around each case, so no
 * case depends on another.
 */
#include <gtest/gtest.h>

#include "settings/permission_profiles_store_win.h"
#include "settings/registry_test_support.h"
#include "platform/registry_win.h"
#include "settings/settings_store_win.h"

using namespace kelu::config;
using namespace kelu::platform;
using namespace kelu::test;

using PermissionProfileStore = ProgramRegistryTest;

TEST_F(PermissionProfileStore, StoredValuesOverBuiltIns) {
    write_dword(kCurrentKey, L"SettingsVersion", 43);
    RegKey key = create_settings_key();
    ASSERT_TRUE(key);
    // With just the version stored, all profile fields are missing, so indexes 0 to 3 must give
    // the built-in entries unchanged.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(read_permission_profile(key.get(), i), default_permission_profiles()[i]);

    write_dword(kCurrentKey, L"PermProf1_ControlDevice", 1);
    // An empty stored name counts as missing, so profile 2 keeps "Full Access".
    write_text(kCurrentKey, L"PermProf2_Name", L"");
    write_dword(kCurrentKey, L"PermProf3_LockDevice", 0);
    write_dword(kCurrentKey, L"PermProf1_TransferFiles", 1);
    write_text(kCurrentKey, L"PermProf3_Enabled", L"0");  // wrong type keeps the built-in value
    // Fields merge one by one: the two rights stored as 1 are on, while the name and the unstored
    // fields stay built in.
    EXPECT_EQ(read_permission_profile(key.get(), 1),
              (PermissionProfile{"Screen Sharing", true, true, false, false, true}));
    EXPECT_EQ(read_permission_profile(key.get(), 2).Name, "Full Access");
    EXPECT_EQ(read_permission_profile(key.get(), 3),
              (PermissionProfile{"Unattended Access", true, true, true, false, true}));
    // Beyond the built-in list the fallback is an all-rights "Default".
    EXPECT_EQ(read_permission_profile(key.get(), 7),
              (PermissionProfile{"Default", true, true, true, true, true}));
    // A negative index must take the same fallback as one past the end, not index the built-in
    // list.
    EXPECT_EQ(read_permission_profile(key.get(), -1),
              (PermissionProfile{"Default", true, true, true, true, true}));
}

TEST_F(PermissionProfileStore, WriteThenRead) {
    RegKey key = create_settings_key();
    ASSERT_TRUE(key);
    // The name holds Arabic letters as UTF-8, so the round trip also covers the conversion to and
    // from UTF-16.
    const PermissionProfile p{"Support \xd9\x81\xd8\xb1\xd9\x8a\xd9\x82", false, true, false, true};
    write_permission_profile(key.get(), 2, p);
    EXPECT_EQ(read_dword(kCurrentKey, L"PermProf2_Enabled"), 0u);
    EXPECT_EQ(read_dword(kCurrentKey, L"PermProf2_ControlDevice"), 1u);
    EXPECT_EQ(read_permission_profile(key.get(), 2), p);
}

TEST_F(PermissionProfileStore, SavedListIsAlwaysFourProfiles) {
    AppConfig c;
    c.PermissionProfiles.push_back({"Fifth", true, false, false, false});
    c.PermissionProfiles[0].Name = "Mine";
    ASSERT_TRUE(save_settings(c));
    EXPECT_FALSE(value_exists(kCurrentKey, L"PermProf4_Name"));
    EXPECT_EQ(read_text(kCurrentKey, L"PermProf0_Name"), L"Mine");

    // A list that is too short is not padded: the built-in profiles replace it whole, so the name
    // "Mine" goes as well.
    c.PermissionProfiles.resize(3);
    ASSERT_TRUE(save_settings(c));
    EXPECT_EQ(read_text(kCurrentKey, L"PermProf0_Name"), L"Default");
    AppConfig loaded;
    load_settings(loaded);
    EXPECT_EQ(loaded.PermissionProfiles, default_permission_profiles());
}
