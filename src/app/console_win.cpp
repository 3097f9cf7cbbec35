#include "app/console_win.h"

#include <windows.h>

#include <io.h>

#include <cstdio>
#include <iostream>
#include <limits>

#include "platform/legacy_names.h"
#include "platform/version.h"
#include "settings/settings_store_win.h"

namespace kelu::app {

namespace {
// Keep a stream that already goes somewhere (a pipe or file handed over by the caller);
// only a stream with no handle behind it is reopened on the console.
void reopen_if_unset(DWORD std_handle, const char* device, const char* mode, FILE* stream) {
    HANDLE h = GetStdHandle(std_handle);
    const bool has_target = h != nullptr && h != INVALID_HANDLE_VALUE &&
                            GetFileType(h) != FILE_TYPE_UNKNOWN && _fileno(stream) >= 0 &&
                            _get_osfhandle(_fileno(stream)) != -1 &&
                            _get_osfhandle(_fileno(stream)) != -2;
    if (!has_target) {
        FILE* ignored = nullptr;
        freopen_s(&ignored, device, mode, stream);
    }
}
}  // namespace

void attach_console() {
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && !AllocConsole()) return;
    reopen_if_unset(STD_OUTPUT_HANDLE, "CONOUT$", "w", stdout);
    reopen_if_unset(STD_ERROR_HANDLE, "CONERR$", "w", stderr);
    reopen_if_unset(STD_INPUT_HANDLE, "CONIN$", "r", stdin);
    // Everything the program prints is UTF-8 (the usage dash, the status lines).
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    std::cin.clear();
    std::cout.clear();
    std::cerr.clear();
}

void print_usage() {
    const std::string name = platform::kConsoleProductName;
    std::cout << name << " v" << platform::kVersion
              << " \xE2\x80\x94 Kelu Protocol remote desktop\n\n"
              << "Usage:\n"
              << "  " << name << ".exe           Open main screen (sessions)\n"
              << "  " << name << ".exe --settings  Open settings window\n"
              << "  " << name << ".exe --help\n\n"
              << "Settings are stored in Windows registry (no external files).\n";
    std::cout.flush();
}

void wait_for_enter() {
    std::cout << "\nPress Enter to close...";
    std::cout.flush();
    // Only a person at a console can press Enter: input from a pipe, a file or nothing at all
    // would hold the program open for ever, so those return at once.
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return;
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

void save_or_report(const config::AppConfig& settings) {
    const config::SaveResult saved = config::save_settings(settings);
    if (saved) return;
    std::fprintf(stderr, "[kelu] %s\n", config::save_failure_text(saved).c_str());
    std::fflush(stderr);
}

}  // namespace kelu::app
