// The console helpers on a real console: UTF-8 code pages and one Enter to close.
#include "app/console_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <iostream>

namespace kelu::app {
namespace {

// Queues key presses on the console's input, as typing them would.
void type_keys(HANDLE input, const wchar_t* text) {
    for (const wchar_t* c = text; *c; ++c) {
        INPUT_RECORD records[2] = {};
        for (int i = 0; i < 2; ++i) {
            records[i].EventType = KEY_EVENT;
            records[i].Event.KeyEvent.bKeyDown = i == 0;
            records[i].Event.KeyEvent.wRepeatCount = 1;
            records[i].Event.KeyEvent.wVirtualKeyCode = *c == L'\r' ? VK_RETURN : 0;
            records[i].Event.KeyEvent.uChar.UnicodeChar = *c;
        }
        DWORD written = 0;
        WriteConsoleInputW(input, records, 2, &written);
    }
}

TEST(Console, NewConsoleIsUtf8AndOneEnterCloses) {
    FreeConsole();
    // A program started without a console: its standard streams lead nowhere yet.
    SetStdHandle(STD_INPUT_HANDLE, nullptr);
    SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    SetStdHandle(STD_ERROR_HANDLE, nullptr);
    attach_console();
    EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
    EXPECT_EQ(GetConsoleCP(), static_cast<UINT>(CP_UTF8));

    HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(input, INVALID_HANDLE_VALUE);
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode));
    // The test runner handed this process an input of its own; a program started from the
    // desktop has none, so its standard input is the console's.
    FILE* reopened = nullptr;
    ASSERT_EQ(freopen_s(&reopened, "CONIN$", "r", stdin), 0);
    std::cin.clear();

    type_keys(input, L"\r");
    auto waiting = std::async(std::launch::async, [] { wait_for_enter(); });
    const bool closed = waiting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(closed) << "one Enter did not close";
    if (!closed) type_keys(input, L"x\r\r");  // let the waiting thread end
    waiting.wait_for(std::chrono::seconds(10));
    CloseHandle(input);
}

}  // namespace
}  // namespace kelu::app
