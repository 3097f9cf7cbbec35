// Process entry of the GUI program: re-reads the wide command line and hands UTF-8 to main.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/main_win.h"
#include "platform/wide_text_win.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide || count <= 0) {
        if (wide) LocalFree(wide);
        return kelu::app::main(0, nullptr);
    }
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) texts.push_back(kelu::platform::to_utf8(wide[i]));
    LocalFree(wide);
    std::vector<char*> argv;
    for (auto& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    return kelu::app::main(count, argv.data());
}
