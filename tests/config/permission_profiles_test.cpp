/*
 * Checks the four built-in permission profiles, how the value names for a profile's fields are
 * formed, and how a list of the wrong length or with empty names is put right.
 */
#include <gtest/gtest.h>

#include "config/permission_profiles.h"

using namespace kelu::config;

TEST(PermissionProfiles, BuiltIns) {
    const auto& p = default_permission_profiles();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0], (PermissionProfile{"Default", true, true, true, true, true}));
    EXPECT_EQ(p[1], (PermissionProfile{"Screen Sharing", true, false, false, false, false}));
    EXPECT_EQ(p[2], (PermissionProfile{"Full Access", true, true, true, true, true}));
    EXPECT_EQ(p[3], (PermissionProfile{"Unattended Access", true, true, true, true, true}));
    EXPECT_EQ(&p, &default_permission_profiles());
}

TEST(PermissionProfiles, ValueNames) {
    EXPECT_EQ(profile_value_name(1, L"ControlDevice"), L"PermProf1_ControlDevice");
    EXPECT_EQ(profile_value_name(12, L"Name"), L"PermProf12_Name");
}

TEST(PermissionProfiles, Normalise) {
    // Three entries are too few: the whole list gives way to the built-ins, and the "Mine" entries
    // are dropped.
    std::vector<PermissionProfile> three(3, PermissionProfile{"Mine", false, false, false, false});
    normalize_permission_profiles(three);
    EXPECT_EQ(three, default_permission_profiles());

    // Five entries are cut to four. An empty name is filled from the built-in at the same index,
    // so entry 1 becomes "Screen Sharing", while "Kept" stays.
    std::vector<PermissionProfile> five(5, PermissionProfile{"", false, true, false, true});
    five[2].Name = "Kept";
    normalize_permission_profiles(five);
    ASSERT_EQ(five.size(), 4u);
    EXPECT_EQ(five[0].Name, "Default");
    EXPECT_EQ(five[1].Name, "Screen Sharing");
    EXPECT_EQ(five[2].Name, "Kept");
    EXPECT_EQ(five[3].Name, "Unattended Access");
    EXPECT_FALSE(five[1].Enabled);  // rights are kept
    EXPECT_TRUE(five[1].ControlDevice);
}
