// One file of N MB sent between two file links over loopback TCP, sealed as in a session:
// prints MB/s and the process's peak memory, which must not grow with the file's size.
//
//   bench_files [MB]       (256 when not given)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include "crypto/random.h"
#include "files/file_link.h"

using namespace kelu;
using namespace std::chrono;

namespace {

// Reads the process's high-water mark, which never falls during a run, so a later reading includes
// whatever came before it. Windows gives bytes, hence the division by 1048576; Linux gives
// ru_maxrss in kilobytes, hence 1024.
double peak_mb() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS pmc{};
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    return static_cast<double>(pmc.PeakWorkingSetSize) / 1048576.0;
#else
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const int mb = argc > 1 ? std::atoi(argv[1]) : 256;
    const files::fs::path root = files::fs::temp_directory_path() / "kelu-file-bench";
    std::error_code ec;
    // Clears what an interrupted run may have left; with `ec` passed, a folder that does not exist
    // is no error.
    files::fs::remove_all(root, ec);
    files::fs::create_directories(root / "out");
    {
        std::ofstream f(root / "out" / "big.bin", std::ios::binary);
        // One 1 MiB block is refilled for each MB, so making the file costs the same memory at any
        // size and does not blur the peak figure. The enclosing braces close the stream, and so
        // flush the file, before it is sent.
        std::vector<char> block(1 << 20);
        std::mt19937 gen(1);
        for (int i = 0; i < mb; ++i) {
            for (auto& c : block) c = static_cast<char>(gen());
            f.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // Taken once the file exists but before the links do, so the rise from here to the final peak
    // belongs to the links and the transfer.
    const double before = peak_mb();
    // Both links are built from this one set of keys, one as Side::Host and one as Side::Client.
    secure::SessionKeys keys;
    if (!crypto::random_bytes(keys.client_to_host) || !crypto::random_bytes(keys.host_to_client))
        return 1;
    const std::uint16_t port = 47311;
    files::FileLinkPlace host_place;
    host_place.role = protocol::StreamRole::Host;
    host_place.lan_peer = {"127.0.0.1", 0};
    host_place.lan_port = port;
    files::EngineLinks host_engine;
    host_engine.shared_device = true;
    host_engine.allowed = [] { return true; };
    // The lambda holds `root` by reference; `root` is declared before both links and so outlives
    // them.
    host_engine.received_folder = [&] { return root / "in"; };
    files::FileLink host(host_place, std::make_shared<secure::SecureChannel>(keys, secure::Side::Host),
                         std::nullopt, host_engine);
    std::string error;
    if (!host.listen(error)) {
        std::fprintf(stderr, "cannot listen: %s\n", error.c_str());
        return 1;
    }
    host.start();
    files::FileLinkPlace client_place;
    client_place.role = protocol::StreamRole::Client;
    client_place.lan_peer = {"127.0.0.1", port};
    client_place.lan_port = port;
    files::EngineLinks client_engine;
    client_engine.received_folder = [&] { return root / "got"; };
    files::FileLink client(client_place,
                           std::make_shared<secure::SecureChannel>(keys, secure::Side::Client),
                           std::nullopt, client_engine);
    client.start();
    while (!client.stream_open() || !host.stream_open()) std::this_thread::sleep_for(10ms);
    // The clock starts once both streams are open, which leaves connecting out of the MB/s.
    const auto start = steady_clock::now();
    client.send_paths({root / "out" / "big.bin"});
    for (;;) {
        const auto all = client.board().snapshot();
        // The board may still be empty just after send_paths, so emptiness is tested before all[0]
        // is read. Looking every 5 ms can add about that much to the measured time.
        if (!all.empty() && all[0].finished) break;
        std::this_thread::sleep_for(5ms);
    }
    const double seconds = duration<double>(steady_clock::now() - start).count();
    // `finished` only ends the wait; whether the file was saved is read from its entry's state,
    // which also decides the exit code.
    const bool saved = client.board().snapshot()[0].entries[0].state == files::EntryState::Done;
    std::printf("file transfer on loopback: %d MB in %.2f s = %.1f MB/s (%s); peak memory %.1f MB "
                "(%.1f MB before the transfer)\n",
                mb, seconds, mb / seconds, saved ? "saved, SHA-256 matched" : "NOT saved", peak_mb(),
                before);
    files::fs::remove_all(root, ec);
    return saved ? 0 : 1;
}
