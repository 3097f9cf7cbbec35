// The transfers window and the remote browser as real windows under Wine, driven through real
// messages the way a person's clicks and keys arrive: what the board holds shows up, buttons
// call back with the right transfer, listings are shown sorted, stale ones are dropped, and the
// browser walks and fetches.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "file_windows_samples.h"
#include "files/remote_browser_win.h"
#include "files/transfers_window_win.h"
#include "platform/wide_text_win.h"
#include "ui/window_test_support.h"

namespace kelu::files {
namespace {

using kelu::test::press;
using kelu::test::text_of;

// The windows belong to the test thread: it pumps their messages while it waits.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    MSG msg;
    for (;;) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        Sleep(10);
    }
}
void pump_for(std::chrono::milliseconds period) {
    pump_until([] { return false; }, period);
}

void key(HWND focus, WPARAM vk) {
    SetFocus(focus);
    PostMessageW(focus, WM_KEYDOWN, vk, 1);
    pump_for(std::chrono::milliseconds(50));
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The visible buttons with this label anywhere in the window, top to bottom.
std::vector<HWND> buttons_labelled(HWND window, const std::string& label) {
    struct Search {
        std::string label;
        std::vector<HWND> found;
    } search{label, {}};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            wchar_t cls[16] = {};
            GetClassNameW(child, cls, 16);
            if (lstrcmpiW(cls, L"Button") == 0 && IsWindowVisible(child) &&
                text_of(child) == s->label)
                s->found.push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    std::sort(search.found.begin(), search.found.end(), [](HWND a, HWND b) {
        RECT ra, rb;
        GetWindowRect(a, &ra);
        GetWindowRect(b, &rb);
        return ra.top < rb.top;
    });
    return search.found;
}

TEST(TransfersWindow, FollowsTheBoardAndCallsBackForTheRightTransfer) {
    TransferBoard board;
    std::vector<std::uint32_t> cancelled;
    int cancel_all = 0;
    std::vector<std::string> opened;
    TransfersWindow window(
        nullptr, board,
        {[&](std::uint32_t id) { cancelled.push_back(id); }, [&] { ++cancel_all; },
         [&](const std::string& folder) { opened.push_back(folder); }});
    window.show();
    ASSERT_TRUE(window.is_open());
    EXPECT_TRUE(window.shown_lines().empty());

    // Filled from another thread, as the transfer engine does; the timer picks it up.
    std::thread([&] { test::fill_sample_board(board); }).join();
    ASSERT_TRUE(pump_until([&] { return window.shown_lines().size() > 10; }));
    const auto lines = window.shown_lines();
    for (const std::string& expected : std::vector<std::string>{
             "To the remote device · 4 files · 67.3 MB", "Setup-Tools-2.4.iso  64.0 MB  40%",
             "photos\\2024  Done", "photos\\2024\\beach.jpg  3.1 MB  Waiting",
             "تقرير المبيعات.docx  220 KB  Waiting", "backup-2024.zip  1.2 GB  Declined",
             std::string(test::kDeclinedError), "From the remote device · 1 file · 845 KB",
             "Done"}) {
        EXPECT_TRUE(has_line(lines, expected)) << expected;
    }

    board.set_entry(1, 0, EntryState::Moving, (64 * test::kMB * 8 + 9) / 10);
    EXPECT_TRUE(pump_until(
        [&] { return has_line(window.shown_lines(), "Setup-Tools-2.4.iso  64.0 MB  80%"); }));

    // One Cancel (the moving transfer), no button for the declined one, "Open folder" for
    // the one received.
    const auto cancel = buttons_labelled(window.hwnd(), "Cancel");
    const auto open = buttons_labelled(window.hwnd(), "Open folder");
    ASSERT_EQ(cancel.size(), 1u);
    ASSERT_EQ(open.size(), 1u);
    press(cancel[0]);
    press(open[0]);
    HWND cancel_all_button = GetDlgItem(window.hwnd(), TransfersWindow::kCancelAllId);
    EXPECT_TRUE(IsWindowEnabled(cancel_all_button));
    press(cancel_all_button);
    pump_for(std::chrono::milliseconds(100));
    EXPECT_EQ(cancelled, std::vector<std::uint32_t>{1});
    EXPECT_EQ(opened, std::vector<std::string>{test::kReceivedFolder});
    EXPECT_EQ(cancel_all, 1);

    // Tab goes from the list into its buttons and on to the window's own.
    HWND list = GetWindow(window.hwnd(), GW_CHILD);
    key(list, VK_TAB);
    EXPECT_EQ(GetFocus(), cancel[0]);

    // The engine cancels: the card's Cancel goes, and "Cancel all" has nothing left to do.
    for (std::size_t e = 0; e < 5; ++e) board.set_entry(1, e, EntryState::Cancelled, 0);
    board.settle(1);
    EXPECT_TRUE(pump_until([&] { return !IsWindowEnabled(cancel_all_button); }));
    EXPECT_TRUE(buttons_labelled(window.hwnd(), "Cancel").empty());
    EXPECT_TRUE(has_line(window.shown_lines(), "Cancelled"));

    // Escape closes it; the transfers are not touched.
    key(GetDlgItem(window.hwnd(), TransfersWindow::kCloseId), VK_ESCAPE);
    EXPECT_FALSE(window.is_open());
    EXPECT_EQ(cancelled.size(), 1u);
    window.show();
    EXPECT_TRUE(window.is_open());
}

std::string item_text(HWND list, int row, int column) {
    wchar_t buffer[260] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 260;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return platform::to_utf8(buffer);
}

std::vector<std::string> names_in(HWND list) {
    std::vector<std::string> names;
    const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) names.push_back(item_text(list, i, 0));
    return names;
}

void select_rows(HWND list, std::initializer_list<int> rows) {
    LVITEMW none{};
    none.stateMask = LVIS_SELECTED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
    for (int row : rows) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&state));
    }
}

TEST(RemoteBrowser, ShowsTheLatestAnswerSortedWalksAndFetches) {
    std::vector<std::pair<std::uint32_t, std::string>> asked;
    std::vector<std::vector<std::string>> fetched;
    RemoteBrowser browser(
        nullptr, {[&](std::string path) {
                      asked.emplace_back(100 + asked.size(), path);
                      return asked.back().first;
                  },
                  [&](std::vector<std::string> paths) { fetched.push_back(std::move(paths)); }});
    HWND window = browser.hwnd();
    HWND list = GetDlgItem(window, RemoteBrowser::kListId);
    HWND status = GetDlgItem(window, RemoteBrowser::kStatusId);
    HWND address = GetDlgItem(window, RemoteBrowser::kAddressId);
    HWND get_files = GetDlgItem(window, RemoteBrowser::kGetFilesId);
    const std::string documents = "C:\\Users\\Sara\\Documents";

    browser.show();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].second, "");
    EXPECT_EQ(text_of(status), "Loading…");

    // An answer to a request that is not the latest is dropped, from whatever thread it comes.
    std::thread([&] { browser.deliver(test::sample_documents(asked[0].first + 7)); }).join();
    pump_for(std::chrono::milliseconds(100));
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0);
    std::thread([&] { browser.deliver(test::sample_top_level(asked[0].first)); }).join();
    ASSERT_TRUE(pump_until([&] { return names_in(list).size() == 5; }));
    EXPECT_EQ(names_in(list),
              (std::vector<std::string>{"Desktop", "Documents", "Downloads", "C:", "D:"}));
    EXPECT_FALSE(IsWindowEnabled(get_files));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, RemoteBrowser::kUpId)));

    // Enter on a folder opens it.
    select_rows(list, {1});
    key(list, VK_RETURN);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].second, documents);
    EXPECT_EQ(text_of(address), documents);
    browser.deliver(test::sample_documents(asked[1].first));
    ASSERT_TRUE(pump_until([&] { return names_in(list).size() == 7; }));
    const std::vector<std::string> sorted{"Invoices",        "scans",        "archive.7z",
                                          "Budget.xlsx",     "report 2.pdf", "report 10.pdf",
                                          "عقد الإيجار.docx"};
    EXPECT_EQ(names_in(list), sorted);
    EXPECT_EQ(item_text(list, 4, 1), "1.0 MB");
    EXPECT_EQ(item_text(list, 0, 1), "");  // a folder has no size
    EXPECT_FALSE(item_text(list, 4, 2).empty());

    // Two files and a folder chosen: "Get files" hands over their paths and closes.
    select_rows(list, {0, 3, 6});
    pump_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(IsWindowEnabled(get_files));
    EXPECT_EQ(text_of(status), "7 items · 3 selected (142 KB and folders)");
    press(get_files);
    ASSERT_TRUE(pump_until([&] { return !fetched.empty(); }));
    EXPECT_EQ(fetched[0],
              (std::vector<std::string>{documents + "\\Invoices", documents + "\\Budget.xlsx",
                                        documents + "\\عقد الإيجار.docx"}));
    EXPECT_FALSE(browser.is_open());

    // Opened again, it lists where it was; Up, a failure in words, then Back twice.
    browser.show();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2].second, documents);
    browser.deliver(test::sample_documents(asked[2].first));
    ASSERT_TRUE(pump_until([&] { return names_in(list).size() == 7; }));
    press(GetDlgItem(window, RemoteBrowser::kUpId));
    ASSERT_TRUE(pump_until([&] { return asked.size() == 4; }));
    EXPECT_EQ(asked[3].second, "C:\\Users\\Sara");
    Listing denied;
    denied.request = asked[3].first;
    denied.path = asked[3].second;
    denied.error = "Access is denied: C:\\Users\\Sara";
    browser.deliver(denied);
    ASSERT_TRUE(pump_until([&] { return text_of(status) == denied.error; }));
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0);

    HWND back = GetDlgItem(window, RemoteBrowser::kBackId);
    press(back);
    ASSERT_TRUE(pump_until([&] { return asked.size() == 5; }));
    EXPECT_EQ(asked[4].second, documents);
    press(back);
    ASSERT_TRUE(pump_until([&] { return asked.size() == 6; }));
    EXPECT_EQ(asked[5].second, "");
    EXPECT_FALSE(IsWindowEnabled(back));
    // The answer for the place left by Back is stale now.
    browser.deliver(test::sample_documents(asked[4].first));
    browser.deliver(test::sample_top_level(asked[5].first));
    ASSERT_TRUE(pump_until([&] { return names_in(list).size() == 5; }));
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(names_in(list).front(), "Desktop");
}

}  // namespace
}  // namespace kelu::files
