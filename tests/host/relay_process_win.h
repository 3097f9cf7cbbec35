// kelu-relay.exe started from a Windows test or benchmark on loopback ports of its own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "net/relay_stream.h"
#include "platform/wide_text_win.h"
#include "relay/relay_endpoint.h"

namespace kelu::host_test {

// kelu-relay.exe on loopback ports of its own.
class RelayProcess {
public:
    ~RelayProcess() { stop(); }
    // `extra`: further options for kelu-relay (e.g. L" --host-ttl 2").
    bool start(std::wstring extra = L"") {
        // `extra` is pasted directly after the last option in launch(), so it has to bring its own
        // leading space.
        extra_ = std::move(extra);
        for (int attempt = 0; attempt < 6; ++attempt) {
            // The base port falls in 21000..50999, which leaves room for the ports one below and
            // one above it that wait_ready() uses. A tick count of 100000 gives 31000 on the first
            // attempt and 38919 on the second, so a retry lands well away from the port that
            // failed.
            port_ = static_cast<std::uint16_t>(21000 + (GetTickCount() + attempt * 7919) % 30000);
            if (launch() && wait_ready()) return true;
            stop();
        }
        return false;
    }
    void stop() {
        if (process_.hProcess) {
            // TerminateProcess only starts the ending, so the wait gives the process up to 5 s to
            // be gone before its handles are closed. Clearing process_ afterwards makes a second
            // stop(), such as the destructor's, do nothing.
            TerminateProcess(process_.hProcess, 0);
            WaitForSingleObject(process_.hProcess, 5000);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
            process_ = {};
        }
    }
    relay::RelayEndpoint endpoint() const { return relay::make_relay_endpoint("127.0.0.1", port_); }

private:
    bool launch() {
        std::string path = KELU_RELAY_EXE;
        // A Unix path means the test runs under Wine, which shows the root directory as drive Z:
        // /a/b becomes Z:\a\b.
        if (!path.empty() && path[0] == '/') {
            path = "Z:" + path;
            for (char& c : path)
                if (c == '/') c = '\\';
        }
        std::wstring command = L"\"" + platform::to_wide(path) + L"\" --bind 127.0.0.1 --port " +
                               std::to_wstring(port_) + L" --summary 0" + extra_;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        // CreateProcessW may write into the command line it is given, so it needs the string's own
        // mutable buffer.
        return CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                              nullptr, nullptr, &si, &process_) != FALSE;
    }
    bool wait_ready() {
        // Ready once the video port accepts a connection.
        for (int i = 0; i < 100; ++i) {
            // A relay that has already exited will not become ready; giving up here lets start()
            // move on to another port without sitting out the remaining tries.
            if (WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0) return false;
            net::RelayStream probe;
            probe.set_timeouts({500, 500, 200});
            if (probe.connect({"127.0.0.1", 0}, static_cast<std::uint16_t>(port_ + 1), protocol::StreamRole::Client, "",
                              static_cast<std::uint16_t>(port_ - 1))) {
                probe.close();
                return true;
            }
            Sleep(50);
        }
        return false;
    }
    std::uint16_t port_ = 0;
    std::wstring extra_;
    PROCESS_INFORMATION process_{};
};

}  // namespace kelu::host_test
