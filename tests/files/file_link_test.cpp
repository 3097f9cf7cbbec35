// Both sides' file links on loopback, as on a LAN: the host listens on its session port for
// its client only, the stream is sealed with the session's keys, and a transfer goes on across
// new keys (a resumed session) from what was confirmed.
#include "files/file_link.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "crypto/random.h"
#include "files/path_text.h"

namespace kelu::files {
namespace {

using namespace std::chrono_literals;

// Candidate ports are tried upwards from a random start between 41000 and 44999, which makes it
// unlikely that test runs side by side pick the same one. The probe is a local, so the caller
// opens its own listener on the number returned.
std::uint16_t free_tcp_port() {
    net::TcpListener probe;
    std::string error;
    for (std::uint16_t port = 41000 + static_cast<std::uint16_t>(std::random_device{}() % 4000);;
         ++port)
        if (probe.open(port, error)) return port;
}

std::shared_ptr<secure::SecureChannel> channel(const secure::SessionKeys& keys, secure::Side side) {
    return std::make_shared<secure::SecureChannel>(keys, side);
}

// Each direction has its own random key. Both ends must be given the same pair, so their channels
// differ only in the Side passed to channel().
secure::SessionKeys new_keys() {
    secure::SessionKeys keys;
    EXPECT_TRUE(crypto::random_bytes(keys.client_to_host));
    EXPECT_TRUE(crypto::random_bytes(keys.host_to_client));
    return keys;
}

// An empty board counts as not done, so a wait cannot end before the transfer has appeared there.
// An entry that ends in another state, such as Declined, keeps this false and the wait runs to its
// limit.
bool done(TransferBoard& board) {
    const auto all = board.snapshot();
    if (all.empty()) return false;
    for (const TransferView& t : all)
        for (const EntryView& e : t.entries)
            if (e.state != EntryState::Done) return false;
    return true;
}

template <class Predicate>
bool wait_until(Predicate p, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (p()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last check after the deadline, for a condition that came true during the final sleep.
    return p();
}

TEST(FileLink, SendsOverTheLanAndGoesOnUnderNewKeys) {
    const fs::path root = fs::temp_directory_path() / "kelu-file-link-test";
    // A big.bin left in "in" by an earlier run could otherwise be read back as this run's result.
    fs::remove_all(root);
    fs::create_directories(root / "out");
    std::vector<std::uint8_t> bytes(24 * 1048576);
    // The fixed seed gives the same bytes on each run, and their irregular content lets a block
    // written at the wrong offset show up in the comparison.
    std::mt19937 gen(9);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
    {
        std::ofstream f(root / "out" / "big.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::uint16_t port = free_tcp_port();
    const secure::SessionKeys keys = new_keys();

    FileLinkPlace host_place;
    host_place.role = protocol::StreamRole::Host;
    host_place.lan_peer = {"127.0.0.1", 0};
    host_place.lan_port = port;
    EngineLinks host_engine;
    host_engine.shared_device = true;
    host_engine.allowed = [] { return true; };
    host_engine.received_folder = [&] { return root / "in"; };
    FileLink host(host_place, channel(keys, secure::Side::Host), std::nullopt, host_engine);
    std::string error;
    // The host listens before the client starts, so the client's first attempt has a port to
    // reach.
    ASSERT_TRUE(host.listen(error)) << error;
    host.start();

    FileLinkPlace client_place;
    client_place.role = protocol::StreamRole::Client;
    client_place.lan_peer = {"127.0.0.1", port};
    client_place.lan_port = port;
    EngineLinks client_engine;
    client_engine.received_folder = [&] { return root / "got"; };
    FileLink client(client_place, channel(keys, secure::Side::Client), std::nullopt, client_engine);
    client.start();
    ASSERT_TRUE(wait_until([&] { return client.stream_open() && host.stream_open(); }, 10s));

    client.send_paths({root / "out" / "big.bin"});
    // Part of it over, then the session resumes under new keys on both sides.
    ASSERT_TRUE(wait_until(
        [&] {
            const auto t = client.board().snapshot();
            // With 4 of 24 MiB done there is normally plenty left to send when the keys change.
            return !t.empty() && t[0].total_done() >= 4 * 1048576;
        },
        30s));
    const secure::SessionKeys resumed = new_keys();
    // The host changes keys first, so for a moment the two ends hold different ones, and the
    // transfer has to survive that. Both new channels come from the same resumed keys.
    host.rekey(channel(resumed, secure::Side::Host), std::nullopt);
    client.rekey(channel(resumed, secure::Side::Client), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return done(client.board()) && done(host.board()); }, 60s));

    std::vector<std::uint8_t> got;
    {
        std::ifstream in(root / "in" / "big.bin", std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Comparing the whole vectors checks length as well as content, so a block lost, repeated or
    // misplaced around the key change fails here.
    EXPECT_TRUE(got == bytes);
    std::error_code ec;
    fs::remove_all(root, ec);
}

// The stranger has the right port and the right session keys, so a refusal cannot be put down to a
// failed decryption.
TEST(FileLink, TheHostTakesNoStreamFromAnotherAddress) {
    const std::uint16_t port = free_tcp_port();
    const secure::SessionKeys keys = new_keys();
    FileLinkPlace place;
    place.role = protocol::StreamRole::Host;
    place.lan_peer = {"10.9.8.7", 0};  // the session's client is elsewhere
    place.lan_port = port;
    EngineLinks engine;
    engine.shared_device = true;
    FileLink host(place, channel(keys, secure::Side::Host), std::nullopt, engine);
    std::string error;
    ASSERT_TRUE(host.listen(error)) << error;
    host.start();

    FileLinkPlace stranger_place;
    stranger_place.role = protocol::StreamRole::Client;
    stranger_place.lan_peer = {"127.0.0.1", port};
    stranger_place.lan_port = port;
    FileLink stranger(stranger_place, channel(keys, secure::Side::Client), std::nullopt, {});
    stranger.start();
    // Something that must not happen cannot be waited for, so the stranger gets a fixed 1.5
    // seconds to try. The host's view is what counts, since a TCP connect can succeed on the
    // caller's side before the host drops it.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(host.stream_open());
}

}  // namespace
}  // namespace kelu::files
