// The unattended-password prompt as a real window: typed into, pressed, answered.
#include "ui/password_prompt_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <future>

#include "window_test_support.h"

namespace kelu::ui {
namespace {

using test::answer_message_box;
using test::find_descendant;
using test::press;
using test::type_text;
using test::wait_until;

// What the prompt's thread reports once the prompt has closed. It reaches the test through the
// future, so the fields need no lock.
struct PromptResult {
    bool confirmed = false;
    std::string password;
    bool owner_disabled_while_open = false;
    bool owner_enabled_after = false;
};

// Runs the prompt on a thread of its own, owned by a plain window of that thread.
class PromptRun {
public:
    // Returns once the prompt is on screen and its owner is disabled, or when the waits run out. A
    // prompt that did not appear leaves prompt() null, which the tests assert before they touch a
    // control.
    PromptRun() {
        result_ = std::async(std::launch::async, [this] {
            HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                         100, nullptr, nullptr, nullptr, nullptr);
            owner_ = owner;
            PromptResult r;
            // A marker: a prompt that ends without confirmation must leave the caller's string as
            // it was.
            r.password = "untouched";
            r.confirmed = prompt_unattended_password(owner, r.password);
            r.owner_disabled_while_open = owner_was_disabled_;
            r.owner_enabled_after = IsWindowEnabled(owner) != FALSE;
            DestroyWindow(owner);
            return r;
        });
        wait_until(
            [this] { return (prompt_ = FindWindowW(L"KeluPasswordPrompt", nullptr)) != nullptr; });
        if (prompt_) {
            // Watched from the test's thread, because the prompt's own thread is inside the modal
            // call. The flag is set before a test can press a button, so the result built after
            // the prompt closes picks it up.
            owner_was_disabled_ = wait_until([this] { return !IsWindowEnabled(owner_.load()); },
                                             std::chrono::seconds(5));
        }
    }
    HWND prompt() const { return prompt_; }
    HWND control(int id) const { return find_descendant(prompt_, id); }
    void fill(const std::string& password, const std::string& confirm) const {
        type_text(control(kPasswordBoxId), password);
        type_text(control(kPasswordConfirmBoxId), confirm);
    }
    std::optional<PromptResult> finish() {
        // A prompt still open after 15 seconds gives nothing, which fails the caller's ASSERT.
        // Once get() has handed out the result the future is empty, so finish() must not be called
        // again.
        if (result_.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
            return std::nullopt;
        }
        return result_.get();
    }

private:
    std::atomic<HWND> owner_{nullptr};
    HWND prompt_ = nullptr;
    std::atomic<bool> owner_was_disabled_{false};
    // Declared last and so destroyed first: a future from std::async waits for its thread, which
    // still uses the atomics above.
    std::future<PromptResult> result_;
};

TEST(PasswordPrompt, SameTextTwiceIsReturned) {
    PromptRun run;
    ASSERT_NE(run.prompt(), nullptr);
    wchar_t title[128] = {};
    GetWindowTextW(run.prompt(), title, 128);
    EXPECT_STREQ(title, L"Set unattended access password");
    // Both boxes hide what is typed.
    EXPECT_EQ(SendMessageW(run.control(kPasswordBoxId), EM_GETPASSWORDCHAR, 0, 0), 0x2022);
    // EM_GETPASSWORDCHAR answers 0 for an edit box that shows its text; 0x2022 is the bullet
    // character.
    EXPECT_EQ(SendMessageW(run.control(kPasswordConfirmBoxId), EM_GETPASSWORDCHAR, 0, 0), 0x2022);
    // The ä is outside ASCII, so the text must survive the conversion into the window and back.
    run.fill("s3cret päss", "s3cret päss");
    press(run.control(kPasswordOkId));
    const auto r = run.finish();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->confirmed);
    EXPECT_EQ(r->password, "s3cret päss");
    EXPECT_TRUE(r->owner_disabled_while_open);
    EXPECT_TRUE(r->owner_enabled_after);
}

TEST(PasswordPrompt, EmptyAndMismatchedPasswordsAreRefusedAndThePromptStays) {
    PromptRun run;
    ASSERT_NE(run.prompt(), nullptr);
    press(run.control(kPasswordOkId));
    EXPECT_EQ(answer_message_box(L"Unattended Access", run.prompt()), "Enter a password.");
    EXPECT_TRUE(IsWindow(run.prompt()));

    run.fill("one", "two");
    press(run.control(kPasswordOkId));
    EXPECT_EQ(answer_message_box(L"Unattended Access", run.prompt()), "Passwords do not match.");
    ASSERT_TRUE(IsWindow(run.prompt()));
    // A refusal leaves both texts in place, so the user can correct one box instead of typing both
    // again.
    EXPECT_EQ(test::text_of(run.control(kPasswordBoxId)), "one");
    EXPECT_EQ(test::text_of(run.control(kPasswordConfirmBoxId)), "two");

    // A prefix of the password is a mismatch too.
    run.fill("one", "on");
    press(run.control(kPasswordOkId));
    EXPECT_EQ(answer_message_box(L"Unattended Access", run.prompt()), "Passwords do not match.");

    press(run.control(kPasswordCancelId));
    const auto r = run.finish();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->confirmed);
    EXPECT_EQ(r->password, "untouched");
    EXPECT_TRUE(r->owner_enabled_after);
}

TEST(PasswordPrompt, CancelAndCloseReturnNothing) {
    for (const bool use_close_box : {false, true}) {
        PromptRun run;
        ASSERT_NE(run.prompt(), nullptr);
        // The passwords match, so a cancel wrongly treated as OK would show up as a confirmed
        // result.
        run.fill("typed", "typed");
        if (use_close_box) {
            PostMessageW(run.prompt(), WM_CLOSE, 0, 0);
        } else {
            press(run.control(kPasswordCancelId));
        }
        // Also ends this round's prompt before the next round looks for one by window class.
        const auto r = run.finish();
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->confirmed) << use_close_box;
        EXPECT_EQ(r->password, "untouched");
    }
}

TEST(PasswordPrompt, EnterAndEscapePressNoButton) {
    PromptRun run;
    ASSERT_NE(run.prompt(), nullptr);
    run.fill("typed", "typed");
    for (const WPARAM key : {VK_RETURN, VK_ESCAPE}) {
        // Posted rather than sent, so that the keys pass through the prompt's message loop, where
        // dialog key handling would turn Enter into the default button and Escape into Cancel.
        PostMessageW(run.control(kPasswordBoxId), WM_KEYDOWN, key, 1);
        PostMessageW(run.control(kPasswordBoxId), WM_KEYUP, key, 0xC0000001);
    }
    // The keys went through the prompt's loop (a later text read is served after them).
    EXPECT_EQ(test::text_of(run.control(kPasswordBoxId)), "typed");
    // A window that should not appear cannot be waited for, so a wrong reaction gets a fixed time
    // to show.
    Sleep(200);
    EXPECT_TRUE(IsWindow(run.prompt()));
    EXPECT_EQ(test::find_message_box(L"Unattended Access"), nullptr);
    press(run.control(kPasswordCancelId));
    const auto r = run.finish();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->confirmed);
}

}  // namespace
}  // namespace kelu::ui
