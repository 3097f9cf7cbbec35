/*
 * Checks how an AppConfig turns into an access decision and into session rights. The access list,
 * the interactive policy and the password proof lead to Refuse, Ask or AutoAccept, with the list
 * consulted first. Separately, the selected permission profile yields SessionRights, from which
 * the input and clipboard denials and the printed rights line follow. DenialNotices then lets a
 * kind of denial through once until it is reset, even when two threads compete for it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "config/access_policy.h"

using namespace kelu::config;

namespace {
// Replaces one profile and selects it, leaving the other profiles at their defaults. The index
// must lie within the default list, since operator[] does not check it.
AppConfig with_profile(int index, PermissionProfile profile) {
    AppConfig c;
    c.PermissionProfiles[static_cast<std::size_t>(index)] = std::move(profile);
    c.SelectedPermissionProfile = index;
    return c;
}
}  // namespace

TEST(AccessPolicy, DefaultInstallationGrantsEverythingAndAsks) {
    const AppConfig c;
    const SessionRights r = session_rights(c);
    // The flags after the name are, in order: profile switched on, control, Ctrl+Alt+Del, lock,
    // files.
    EXPECT_EQ(r, (SessionRights{"Default", true, true, true, true, true}));
    EXPECT_TRUE(client_on_access_list(c, "123456789"));
    EXPECT_TRUE(client_on_access_list(c, ""));  // no list: nothing to check
    EXPECT_FALSE(password_proof_required(c));
    EXPECT_EQ(decide_access(c, "123456789", false), AccessDecision::Ask);
    // Kinds 16 and 17 need the Ctrl+Alt+Del and lock rights on top of control; the other kinds
    // here need control alone.
    for (int kind : {1, 2, 3, 4, 5, 16, 17}) {
        EXPECT_EQ(input_denial(r, static_cast<std::uint8_t>(kind)), Denial::None) << kind;
    }
    EXPECT_EQ(clipboard_denial(r), Denial::None);
}

TEST(AccessPolicy, AccessList) {
    AppConfig c;
    c.AccessAllowedClients = {"111222333", "444555666"};
    EXPECT_TRUE(client_on_access_list(c, "999999999")) << "list kept but switched off";
    c.RestrictAccessAcl = true;
    // Spaces in an ID are ignored, so "111 222 333" matches, but a missing digit or an added
    // leading zero makes it a different client.
    struct Case {
        const char* client;
        bool allowed;
    } cases[] = {
        {"111222333", true}, {"444555666", true}, {"111 222 333", true}, {"111222334", false},
        {"11122233", false}, {"", false},         {"abc", false},        {"0111222333", false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(client_on_access_list(c, k.client), k.allowed) << k.client;
        // The proof is passed as valid and the policy is left at its default, which asks, so a
        // Refuse here can only come from the list.
        EXPECT_EQ(decide_access(c, k.client, true) == AccessDecision::Refuse, !k.allowed)
            << k.client;
    }
    c.AccessAllowedClients.clear();
    EXPECT_FALSE(client_on_access_list(c, "111222333")) << "an enabled empty list admits nobody";
    c.InteractiveAccess = AccessPolicy::AutoAccept;
    EXPECT_EQ(decide_access(c, "111222333", true), AccessDecision::Refuse)
        << "the list is checked before the policy";
}

TEST(AccessPolicy, AcceptDecisionTable) {
    struct Case {
        AccessPolicy policy;
        bool hash_set;
        bool proof_valid;
        AccessDecision expected;
    };
    constexpr AccessPolicy kAlways = AccessPolicy::AlwaysAsk;
    constexpr AccessPolicy kWhileOpen = AccessPolicy::AskWhileOpen;
    constexpr AccessPolicy kAuto = AccessPolicy::AutoAccept;
    // A policy value without a name must lead to asking, even with a valid proof, and never to
    // automatic acceptance.
    constexpr auto kUnnamed = static_cast<AccessPolicy>(7);
    // The proof matters only under AutoAccept with a hash set: without a hash there is nothing to
    // prove and the client is accepted, with one a failed proof falls back to Ask rather than
    // Refuse.
    const Case cases[] = {
        {kAlways, false, false, AccessDecision::Ask},
        {kAlways, true, true, AccessDecision::Ask},
        {kWhileOpen, false, true, AccessDecision::Ask},
        {kWhileOpen, true, true, AccessDecision::Ask},
        {kUnnamed, false, true, AccessDecision::Ask},
        {kAuto, false, false, AccessDecision::AutoAccept},
        {kAuto, false, true, AccessDecision::AutoAccept},
        {kAuto, true, false, AccessDecision::Ask},
        {kAuto, true, true, AccessDecision::AutoAccept},
    };
    for (const Case& k : cases) {
        AppConfig c;
        c.InteractiveAccess = k.policy;
        // The outcome of the proof is handed in as proof_valid, so no password matching this hash
        // is needed.
        if (k.hash_set) c.UnattendedPasswordHash = "pbkdf2:100000:" + std::string(64, 'a');
        EXPECT_EQ(password_proof_required(c), k.policy == kAuto && k.hash_set);
        EXPECT_EQ(decide_access(c, "123456789", k.proof_valid), k.expected)
            << int(stored(k.policy)) << " hash=" << k.hash_set << " proof=" << k.proof_valid;
    }
}

TEST(AccessPolicy, RightsOfTheSelectedProfile) {
    AppConfig sharing;
    sharing.SelectedPermissionProfile = 1;
    // A profile that is switched off keeps its name but loses every right, whatever its other
    // flags say. An empty name is filled in by position: index 2 reads as "Full Access".
    struct Case {
        const char* name;
        AppConfig config;
        SessionRights expected;
    } cases[] = {
        {"screen sharing", sharing, {"Screen Sharing", true, false, false, false, false}},
        {"full access",
         with_profile(2, {"Full Access", true, true, true, true, true}),
         {"Full Access", true, true, true, true, true}},
        {"switched off grants none",
         with_profile(3, {"Unattended Access", false, true, true, true, true}),
         {"Unattended Access", false, false, false, false, false}},
        {"default switched off",
         with_profile(0, {"Default", false, true, true, true, true}),
         {"Default", false, false, false, false, false}},
        {"control without the extras",
         with_profile(2, {"Mine", true, true, false, false, false}),
         {"Mine", true, true, false, false, false}},
        {"files without control",
         with_profile(2, {"Mine", true, false, false, false, true}),
         {"Mine", true, false, false, false, true}},
        {"empty name reads as built-in",
         with_profile(2, {"", true, true, true, false, true}),
         {"Full Access", true, true, true, false, true}},
    };
    for (const Case& k : cases) EXPECT_EQ(session_rights(k.config), k.expected) << k.name;

    // Outside the list, or a short list, reads the way a load would leave it.
    AppConfig c = sharing;
    // Profile 0 is made view only so that falling back to it can be told from the built-in
    // default, which grants everything.
    c.PermissionProfiles[0] = {"Default", true, false, false, false, false};
    for (int index : {-1, 4, 99}) {
        c.SelectedPermissionProfile = index;
        EXPECT_EQ(session_rights(c), (SessionRights{"Default", true, false, false, false, false}))
            << index;
    }
    // Index 1 is still inside a list of two, so it is used as it stands and does not fall back to
    // profile 0.
    c.PermissionProfiles.resize(2);
    c.SelectedPermissionProfile = 1;
    EXPECT_EQ(session_rights(c), (SessionRights{"Screen Sharing", true, false, false, false, false}));
}

TEST(AccessPolicy, InputAndClipboardDenials) {
    // The last flag, files, is left out of these four and takes its default.
    const SessionRights view_only{"Screen Sharing", true, false, false, false};
    const SessionRights no_cad{"p", true, true, false, true};
    const SessionRights no_lock{"p", true, true, true, false};
    const SessionRights extras_only{"p", true, false, true, true};
    // Missing control outranks the extra rights: kind 16 under extras_only gives ViewOnly although
    // Ctrl+Alt+Del is granted. Kind 99 is denied without control and passes with it, like ordinary
    // input.
    for (int kind : {1, 2, 3, 4, 5, 16, 17, 99}) {
        const auto k = static_cast<std::uint8_t>(kind);
        EXPECT_EQ(input_denial(view_only, k), Denial::ViewOnly) << kind;
        EXPECT_EQ(input_denial(extras_only, k), Denial::ViewOnly)
            << "without control nothing is injected: " << kind;
        EXPECT_EQ(input_denial(no_cad, k), kind == 16 ? Denial::CtrlAltDel : Denial::None) << kind;
        EXPECT_EQ(input_denial(no_lock, k), kind == 17 ? Denial::Lock : Denial::None) << kind;
    }
    EXPECT_EQ(clipboard_denial(view_only), Denial::Clipboard);
    EXPECT_EQ(clipboard_denial(no_cad), Denial::None);
    for (Denial d : {Denial::ViewOnly, Denial::CtrlAltDel, Denial::Lock, Denial::Clipboard}) {
        EXPECT_FALSE(denial_text(d).empty());
    }
    EXPECT_TRUE(denial_text(Denial::None).empty());
}

TEST(AccessPolicy, EachDenialIsReportedOncePerSession) {
    DenialNotices notices;
    // None is not a denial, so it never counts as a first one.
    EXPECT_FALSE(notices.first(Denial::None));
    EXPECT_TRUE(notices.first(Denial::ViewOnly));
    EXPECT_FALSE(notices.first(Denial::ViewOnly));
    EXPECT_TRUE(notices.first(Denial::Lock));
    EXPECT_TRUE(notices.first(Denial::Clipboard));
    notices.reset();
    EXPECT_TRUE(notices.first(Denial::ViewOnly));

    // Two threads racing on one kind: exactly one is first.
    for (int round = 0; round < 50; ++round) {
        notices.reset();
        // Each thread asks 100 times, yet the 200 calls of a round must give exactly one true.
        // Testing and marking a kind in two separate steps could let both threads win.
        std::atomic<int> firsts{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 100; ++i) firsts += notices.first(Denial::CtrlAltDel) ? 1 : 0;
            });
        }
        // Joining first makes the count final and keeps the next round's reset from running
        // alongside first().
        for (auto& t : threads) t.join();
        ASSERT_EQ(firsts.load(), 1);
    }
}

TEST(AccessPolicy, RightsLine) {
    EXPECT_EQ(describe_rights({"Default", true, true, true, true, true}),
              "session rights (profile \"Default\"): control=yes ctrl_alt_del=yes lock=yes "
              "files=yes");
    EXPECT_EQ(describe_rights({"Screen Sharing", true, false, false, false, false}),
              "session rights (profile \"Screen Sharing\"): control=no ctrl_alt_del=no lock=no "
              "files=no (view only)");
    // The two remarks are independent: "switched off" follows the first flag, "view only" follows
    // missing control, so this profile gets both.
    EXPECT_EQ(describe_rights({"Full Access", false, false, false, false, false}),
              "session rights (profile \"Full Access\", switched off): control=no "
              "ctrl_alt_del=no lock=no files=no (view only)");
}
