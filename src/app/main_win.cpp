/*
 * Turns the command line into the sessions screen, a session runner, or a console text with an
 * exit code. The --host and --connect forms load the stored settings, change them from the
 * arguments, save them and then pass a copy to the runner. The screen path settles the one-time
 * setup first, then lends its record to the screen with callbacks that run and stop that same
 * runner.
 */
#include "app/main_win.h"

#include <windows.h>
#include <objbase.h>

#include <cstring>
#include <iostream>
#include <string>
#include <utility>

#include "app/command_line.h"
#include "app/console_win.h"
#include "app/session_runner_win.h"
#include "config/setting_values.h"
#include "settings/settings_store_win.h"
#include "system/firewall_win.h"
#include "ui/sessions_screen_win.h"

namespace kelu::app {

int run_desktop_ui(bool reset_to_sessions) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    config::AppConfig cfg;
    config::load_settings(cfg);
    // A RemoteKeluId left in the record would make the runner open a client session, so a plain
    // start drops it; --settings keeps it.
    if (reset_to_sessions) {
        cfg.Mode = config::RunMode::Host;
        cfg.RemoteKeluId.clear();
    }
    if (!cfg.AutoSetupDone) {
        const int answer = MessageBoxW(nullptr,
                                       L"Apply one-time auto setup on this device?\n\n"
                                       L"- Enable relay\n- Add firewall rules",
                                       L"KeluDesk", MB_ICONQUESTION | MB_YESNO);
        // Set before the answer is looked at, so a No is saved as well.
        cfg.AutoSetupDone = true;
        if (answer == IDYES) {
            cfg.UseRelay = true;
            if (cfg.PermissionProfiles.empty()) {
                cfg.PermissionProfiles = config::default_permission_profiles();
            }
            save_or_report(cfg);
            // Without the rules direct LAN connections may be blocked; relay sessions still
            // work, and the setup is offered again by the runner's firewall step.
            if (!system::ensure_firewall_rules(nullptr, false)) {
                std::cerr << "[kelu] firewall rules were not added\n";
                std::cerr.flush();
            }
        } else {
            save_or_report(cfg);
        }
    }
    // With SessionsScreen the runner goes on when its port cannot be opened; the Console default
    // returns 1 there if no target is set.
    const ui::SessionRunnerHooks runner{
        [](config::AppConfig settings) {
            return run_session_runner(std::move(settings), RunnerFrom::SessionsScreen);
        },
        [] { return request_runner_stop(); }};
    const int result = ui::run_sessions_screen(&cfg, runner);
    CoUninitialize();
    return result;
}

int main(int argc, char** argv) {
    SetProcessDPIAware();
    // Also takes argc 0 with a null argv, which wWinMain passes when splitting the command line
    // fails, so it must precede argv[1].
    if (argc < 2) return run_desktop_ui(true);
    const std::string command = argv[1];

    if (command == "--help" || command == "-h") {
        attach_console();
        print_usage();
        wait_for_enter();
        return 0;
    }
    if (command == "--settings") return run_desktop_ui(false);

    if (command == "--host") {
        config::AppConfig cfg;
        config::load_settings(cfg);
        prepare_host_config(cfg, argc, argv);
        save_or_report(cfg);
        return run_session_runner(cfg);
    }
    if (command == "--connect") {
        // A bare --connect gives argc 2, one short of what prepare_connect_config needs.
        if (argc < 3) {
            attach_console();
            std::cerr << "Missing host IP.\n";
            std::cerr.flush();
            wait_for_enter();
            return 1;
        }
        config::AppConfig cfg;
        config::load_settings(cfg);
        prepare_connect_config(cfg, argc, argv);
        save_or_report(cfg);
        return run_session_runner(cfg);
    }

    attach_console();
    std::cerr << "Unknown command: " << command << "\n";
    std::cerr.flush();
    print_usage();
    wait_for_enter();
    return 1;
}

}  // namespace kelu::app
