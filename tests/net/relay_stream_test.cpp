#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "log/log.h"
#include "net/relay_frame.h"
#include "net/reach.h"
#include "net/relay_stream.h"
#include "support/stand_in_relay.h"
#include "net/socket_api.h"
#include "protocol/messages.h"
#include "secure/channel_stream_cipher.h"
#include "secure/secure_channel.h"

using namespace kelu::net;
using kelu::protocol::Bytes;
using kelu::protocol::ByteView;
using Clock = std::chrono::steady_clock;
using kelu::protocol::StreamRole;
namespace protocol = kelu::protocol;
using kelu::test::Listener;
using kelu::test::Peer;
using kelu::test::SocketLibrary;

namespace {

const char* kLoopback = "127.0.0.1";

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The step of 13 is odd, so the bytes repeat only after 256 places, and data that is shifted or
// cut by a few bytes does not compare equal.
Bytes pattern(std::size_t n, std::uint8_t seed = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
    return b;
}

// Builds a frame by hand: four magic bytes, the length as four bytes with the lowest first, each
// value as two bytes in the same order (1280 becomes 00 05), then the body. The length is passed
// apart from the body so that a test can announce one that does not fit it.
Bytes frame_bytes(const char* magic, std::uint32_t length,
                  std::initializer_list<std::uint16_t> values, const Bytes& body) {
    Bytes out(magic, magic + 4);
    out.resize(8);
    kelu::protocol::write_le32(&out[4], length);
    for (std::uint16_t v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// n must not be larger than b.size(), since the end iterator is not checked.
Bytes first_bytes(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); }

// The relay's signaling port: serves one registration the way the test asks.
class Signaling {
public:
    // Reply sends the given text once the line is in, CloseWithoutReply lets the connection go at
    // the end of the thread, and Silent keeps it open without a word.
    enum class Mode { Reply, CloseWithoutReply, Silent };

    // Starts the one thread that plays the relay. Call it once per object: assigning to a
    // std::thread that is still joinable ends the program. The thread uses this, so the object
    // must outlive it, which the destructor ensures by joining. The mode and the reply are copied,
    // so the caller's may go away.
    void serve(Mode mode, std::string reply = "OK registered\n") {
        thread_ = std::thread([this, mode, reply] {
            Peer c = listener_.accept(5000);
            if (!c.valid()) return;
            accepted_ = true;
            std::string text;
            // Reading one byte at a time with a 100 ms wait lets the loop look at the 3-second
            // limit often and stop right at the line's end.
            const auto end = Clock::now() + std::chrono::seconds(3);
            while (text.find('\n') == std::string::npos && Clock::now() < end) {
                auto b = c.read(1, 100);
                if (b) text += static_cast<char>((*b)[0]);
            }
            // Written without a lock. That works because line() joins the thread before it reads
            // the text.
            line_ = text;
            if (mode == Mode::Reply) c.write(text_bytes(reply));
            // A silent relay holds the connection until the registering side gives up.
            if (mode == Mode::Silent) c.closed_within(5000);
        });
    }
    void join() {
        // The check lets line(), accepted() and the destructor each call this in turn, and covers
        // an object that never served.
        if (thread_.joinable()) thread_.join();
    }
    // A std::thread destroyed while joinable ends the program, so the join must happen here even
    // when a test leaves early.
    ~Signaling() { join(); }
    std::uint16_t port() const { return listener_.port(); }
    std::string line() {
        join();
        return line_;
    }
    bool accepted() {
        join();
        return accepted_;
    }
    // For tests that expect no registration: they call accept with a short wait and want it to
    // fail.
    Listener& listener() { return listener_; }

private:
    Listener listener_;
    std::thread thread_;
    std::string line_;
    std::atomic<bool> accepted_{false};
};

// Captures what the log writes while a test step runs.
class LogCapture {
public:
    // GoogleTest allows one capture of each output at a time, so finish() must run before another
    // LogCapture is made.
    LogCapture() {
        kelu::log::set_log_enabled(true);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    // Gives back what went to stdout followed by what went to stderr, so the order between the two
    // is lost; callers search for text and do not compare positions. Logging is switched off again
    // here.
    std::string finish() {
        std::string out = testing::internal::GetCapturedStdout();
        out += testing::internal::GetCapturedStderr();
        kelu::log::set_log_enabled(false);
        return out;
    }
};

class RelayStreamTest : public testing::Test {
protected:
    // The port is 0 because connect gets the video and signaling ports as arguments of their own.
    Endpoint relay() const { return {kLoopback, 0}; }
    // Connects without registration and returns the relay's side after the role byte.
    Peer open(RelayStream& stream, StreamRole role = StreamRole::Client) {
        // One thread can connect and accept in turn, because the system completes a TCP connection
        // to a listening port before accept is called. The role byte is read off here, so the next
        // read on the returned Peer starts at the first frame.
        EXPECT_TRUE(stream.connect(relay(), video_.port(), role, "", signaling_.port()));
        Peer p = video_.accept();
        EXPECT_TRUE(p.valid());
        auto byte = p.read(1);
        EXPECT_TRUE(byte && (*byte)[0] == kelu::protocol::stream_role_byte(role));
        return p;
    }

    // Members are built from top to bottom and destroyed the other way round, so library_ is there
    // before the listeners and outlives them.
    SocketLibrary library_;
    Listener video_;
    Signaling signaling_;
};

}  // namespace

TEST(RelayFrameHeader, ReadsEveryKindAndChecksLengthsFirst) {
    // needed is the header size known so far: 4 until the magic has been read, then 12 for KEVX (8
    // plus two values), 20 for KEVT (8 plus six values) and 8 for KEIN. The 12 bytes that complete
    // a KEVX header are therefore still too few under KEVT.
    struct Case {
        const char* name;
        Bytes bytes;
        RelayHeaderStatus status;
        std::size_t needed;
    } cases[] = {
        {"empty", {}, RelayHeaderStatus::NeedMore, 4},
        {"three magic bytes", text_bytes("KEV"), RelayHeaderStatus::NeedMore, 4},
        {"foreign", text_bytes("HTTP/1.1"), RelayHeaderStatus::Foreign, 4},
        {"lower case", text_bytes("kevx"), RelayHeaderStatus::Foreign, 4},
        {"full, 11 bytes", first_bytes(frame_bytes("KEVX", 5, {1, 2}, {}), 11),
         RelayHeaderStatus::NeedMore, 12},
        {"full", frame_bytes("KEVX", 5, {1, 2}, {}), RelayHeaderStatus::Complete, 12},
        {"full, length 0", frame_bytes("KEVX", 0, {1, 2}, {}), RelayHeaderStatus::BadLength, 12},
        {"full, 16 MiB", frame_bytes("KEVX", 16777216, {1, 2}, {}), RelayHeaderStatus::Complete,
         12},
        {"full, 16 MiB + 1", frame_bytes("KEVX", 16777217, {1, 2}, {}),
         RelayHeaderStatus::BadLength, 12},
        {"full, 4 GiB - 1", frame_bytes("KEVX", 0xFFFFFFFF, {1, 2}, {}),
         RelayHeaderStatus::BadLength, 12},
        {"region, header of a full frame", frame_bytes("KEVT", 5, {1, 2}, {}),
         RelayHeaderStatus::NeedMore, 20},
        {"region", frame_bytes("KEVT", 5, {1, 2, 3, 4, 5, 6}, {}), RelayHeaderStatus::Complete, 20},
        {"input", frame_bytes("KEIN", 11, {}, {}), RelayHeaderStatus::Complete, 8},
        {"input, 1024", frame_bytes("KEIN", 1024, {}, {}), RelayHeaderStatus::Complete, 8},
        {"input, 1025", frame_bytes("KEIN", 1025, {}, {}), RelayHeaderStatus::BadLength, 8},
        {"input, 0", frame_bytes("KEIN", 0, {}, {}), RelayHeaderStatus::BadLength, 8},
    };
    for (const Case& c : cases) {
        const RelayHeaderRead r = read_relay_frame_header(c.bytes);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.needed, c.needed) << c.name;
    }
    const auto region = read_relay_frame_header(frame_bytes("KEVT", 5, {1, 2, 3, 4, 5, 6}, {}));
    EXPECT_EQ(region.header.kind, RelayFrameKind::Region);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(region.header.values[i], i + 1);
    const auto full = read_relay_frame_header(frame_bytes("KEVX", 5, {640, 480}, {}));
    EXPECT_EQ(full.header.values[0], 640);
    EXPECT_EQ(full.header.values[1], 480);
    // A full frame carries two values; the places after them must read 0.
    EXPECT_EQ(full.header.values[2], 0);
}

TEST_F(RelayStreamTest, RegistersWithTheRoleAndTheVideoConnectionsPort) {
    // The wire's own bytes and words, written out: the shared role type must produce them.
    struct Case {
        StreamRole role;
        std::uint8_t role_byte;
        const char* role_text;
    } cases[] = {{StreamRole::Host, 'H', "VIDEO_HOST"}, {StreamRole::Client, 'C', "VIDEO_CLIENT"}};
    for (const Case& c : cases) {
        // A new one for each role, since its thread serves a single registration.
        Signaling signaling;
        signaling.serve(Signaling::Mode::Reply);
        RelayStream stream;
        ASSERT_TRUE(stream.connect(relay(), video_.port(), c.role, "123456789", signaling.port()));
        EXPECT_TRUE(stream.connected());
        EXPECT_FALSE(stream.is_broken());
        Peer video = video_.accept();
        ASSERT_TRUE(video.valid());
        // The port in the line is the stream's own end of the video connection, which the relay
        // sees as the remote port. This is how the two connections can be matched, and why the
        // video connection has to be open before the registration is sent.
        const std::string expected = std::string("REGISTER 123456789 ") + c.role_text + " " +
                                     std::to_string(video.remote_port()) + "\n";
        // line() waits for the signaling thread, so the text is whole when it is compared.
        EXPECT_EQ(signaling.line(), expected);
        auto role = video.read(1);
        ASSERT_TRUE(role);
        EXPECT_EQ((*role)[0], c.role_byte);
    }
    // With the session's ticket, the line ends in its 32 hex digits.
    Signaling signaling;
    signaling.serve(Signaling::Mode::Reply);
    RelayStream stream;
    protocol::StreamTicket ticket{};
    // Multiples of 17 give bytes with two equal hex digits, 00, 11, 22 up to ff (15 * 17 = 255),
    // so a swapped or dropped byte is easy to see in the expected line.
    for (std::size_t i = 0; i < ticket.size(); ++i) ticket[i] = static_cast<std::uint8_t>(i * 17);
    stream.set_ticket(ticket);
    ASSERT_TRUE(stream.connect(relay(), video_.port(), StreamRole::Client, "42", signaling.port()));
    Peer video = video_.accept();
    ASSERT_TRUE(video.valid());
    EXPECT_EQ(signaling.line(), "REGISTER 42 VIDEO_CLIENT " + std::to_string(video.remote_port()) +
                                    " 00112233445566778899aabbccddeeff\n");
}

TEST_F(RelayStreamTest, FailedRegistrationLeavesTheStreamClosed) {
    struct Case {
        const char* name;
        Signaling::Mode mode;
        const char* reply;
    } cases[] = {
        {"refused", Signaling::Mode::Reply, "ERR unknown session\n"},
        {"OK without blank", Signaling::Mode::Reply, "OK"},
        {"lower case", Signaling::Mode::Reply, "ok fine\n"},
        {"closed without reply", Signaling::Mode::CloseWithoutReply, ""},
        {"silent relay", Signaling::Mode::Silent, ""},
    };
    for (const Case& c : cases) {
        Signaling signaling;
        signaling.serve(c.mode, c.reply);
        RelayStream stream;
        // Must be set before connect. The silent relay holds its end for up to 5 seconds, so with
        // these limits it is the stream that gives up, in time for the 3-second check below.
        stream.set_timeouts({1200, 300, 2000});
        LogCapture log;
        const auto start = Clock::now();
        const auto opened =
            stream.connect(relay(), video_.port(), StreamRole::Host, "123456789", signaling.port());
        // Stops the test on an unexpected success, because the next line follows the failure
        // pointer.
        ASSERT_FALSE(opened) << c.name;
        // The person learns the step and the relay's word for it.
        EXPECT_EQ(opened.failure()->step, kelu::net::StreamStep::Register) << c.name;
        const std::string said = kelu::net::stream_failure_text(opened);
        EXPECT_NE(said.find("registering with the relay at 127.0.0.1:" +
                            std::to_string(signaling.port()) + " failed ("),
                  std::string::npos)
            << said;
        // Only the refusing case has an ERR line to pass on; the person must then see the relay's
        // words in quotes.
        if (std::string_view(c.reply).starts_with("ERR")) {
            EXPECT_NE(said.find("\"ERR unknown session\""), std::string::npos) << said;
        }
        const auto took = Clock::now() - start;
        const std::string logged = log.finish();
        EXPECT_NE(logged.find("[WARN] [tcp] TCP video registration failed for session 123456789"),
                  std::string::npos)
            << c.name << ": " << logged;
        // Bounded: the silent relay is given up on (the limit is far below any hang).
        EXPECT_LT(took, std::chrono::seconds(3)) << c.name;
        EXPECT_FALSE(stream.connected());
        EXPECT_TRUE(stream.is_broken());
        // A failed connect leaves nothing to send on, so input is refused instead of being written
        // to an unregistered connection.
        EXPECT_FALSE(stream.send_input(Bytes{17}));
        // The video connection was made before the registration failed and waits in the listener's
        // queue, so it can still be accepted now and read to its end.
        Peer video = video_.accept();
        ASSERT_TRUE(video.valid());
        // The relay never sees a role byte, only the end of the connection.
        EXPECT_TRUE(video.closed_within(2000)) << c.name;
        EXPECT_TRUE(signaling.accepted());
    }
}

TEST_F(RelayStreamTest, RegistrationRefusesEmptyOrMultiWordFieldsWithoutNetwork) {
    RelayStream stream;
    // Refused are an empty session, a blank inside, a line break that would put a second REGISTER
    // line on the wire, ten digits and a letter. The nine digits used in the other tests pass.
    for (const char* session : {"", "1 2", "123\nREGISTER 9", "1234567890", "12a"}) {
        SCOPED_TRACE(session);
        const protocol::RegisterLine line{session, StreamRole::Host, 1, std::nullopt};
        EXPECT_FALSE(stream.register_session(relay(), line, signaling_.port()));
    }
    // Port 0 names no connection, so the relay would have nothing to match the line with.
    const protocol::RegisterLine no_port{"123", StreamRole::Host, 0, std::nullopt};
    EXPECT_FALSE(stream.register_session(relay(), no_port, signaling_.port()));
    // Nothing has reached the signaling port after 100 ms, so the fields were checked before
    // connecting.
    EXPECT_FALSE(signaling_.listener().accept(100).valid());
}

TEST_F(RelayStreamTest, EmptySessionSendsTheRoleByteWithoutRegistering) {
    RelayStream stream;
    // open passes an empty session, which is what makes connect skip the registration.
    Peer video = open(stream, StreamRole::Host);
    EXPECT_FALSE(signaling_.listener().accept(100).valid());
    // A new connect closes the old connection first.
    Peer again = open(stream, StreamRole::Client);
    EXPECT_TRUE(video.closed_within(2000));
}

TEST_F(RelayStreamTest, ConnectFailuresAreLogged) {
    RelayStream stream;
    std::uint16_t dead_port = 0;
    {
        Listener gone;  // a port that was just free and has no listener any more
        dead_port = gone.port();
    }
    LogCapture log;
    // The .invalid ending is reserved and resolves nowhere, so this fails at the address step. The
    // second connect has a good address and fails one step later, which shows that the two are
    // told apart.
    const auto unresolved =
        stream.connect({"no-such-host.invalid", 0}, 50401, StreamRole::Host, "", 50399);
    const auto refused = stream.connect(relay(), dead_port, StreamRole::Host, "", 50399);
    // The capture ends before the checks, so a failing check prints to the real output and not
    // into the log text.
    const std::string logged = log.finish();
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.failure()->step, kelu::net::StreamStep::Address);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure()->step, kelu::net::StreamStep::Connect);
    EXPECT_NE(kelu::net::stream_failure_text(refused).find("connecting to the relay at 127.0.0.1:" +
                                                           std::to_string(dead_port) + " failed ("),
              std::string::npos)
        << kelu::net::stream_failure_text(refused);
    // The system's own reason differs between platforms, so only its presence is checked.
    EXPECT_FALSE(refused.failure()->cause.empty());
    EXPECT_NE(logged.find("[ERROR] [tcp] invalid relay host address: no-such-host.invalid"),
              std::string::npos)
        << logged;
    EXPECT_NE(
        logged.find("[ERROR] [tcp] connect 127.0.0.1:" + std::to_string(dead_port) + " failed: "),
        std::string::npos)
        << logged;
    EXPECT_TRUE(stream.is_broken());
}

// What a person is told when the relay cannot be reached rests on these three answers, on the
// real socket layer: a listener, a port nobody listens on, a name that does not resolve.
TEST(Reach, TellsReachedRefusedAndNameNotFoundApart) {
    // There is no fixture here, so the library is set up by hand, ahead of the first listener.
    SocketLibrary library;
    Listener open;
    std::uint16_t dead_port = 0;
    {
        Listener gone;
        dead_port = gone.port();
    }
    // The 3000 leaves ample time, so a wrong answer is not just a slow one.
    EXPECT_EQ(reach_tcp({kLoopback, open.port()}, 3000), Reach::Reached);
    EXPECT_TRUE(open.accept(1000).valid());  // it really connected
    EXPECT_EQ(reach_tcp({kLoopback, dead_port}, 3000), Reach::Refused);
    EXPECT_EQ(reach_tcp({"no-such-host.invalid", 50399}, 3000), Reach::NameNotFound);
}

TEST_F(RelayStreamTest, SendsFramesWithTheirHeaders) {
    RelayStream host;
    Peer relay_side = open(host, StreamRole::Host);
    const Bytes jpeg = pattern(40000);
    ASSERT_TRUE(host.send_full_frame(jpeg, 1920, 1080));
    // Reads exactly the 12 header bytes and the picture. The next read then starts at the region
    // frame, so a stray byte between the two would make that comparison fail.
    EXPECT_EQ(relay_side.read(12 + jpeg.size()), frame_bytes("KEVX", 40000, {1920, 1080}, jpeg));

    const Bytes region = pattern(300, 9);
    ASSERT_TRUE(host.send_region_frame(region, 1920, 1080, 10, 20, 64, 48));
    EXPECT_EQ(relay_side.read(20 + region.size()),
              frame_bytes("KEVT", 300, {1920, 1080, 10, 20, 64, 48}, region));

    // 1024 bytes is the largest input record; 1025 is refused further down.
    const Bytes largest(1024, 0x42);
    ASSERT_TRUE(host.send_input(largest));
    EXPECT_EQ(relay_side.read(8 + 1024), frame_bytes("KEIN", 1024, {}, largest));
    const Bytes key = kelu::protocol::build_key(0x41, true, 0, 0x1E);
    ASSERT_TRUE(host.send_input(key));
    EXPECT_EQ(relay_side.read(8 + key.size()), frame_bytes("KEIN", 7, {}, key));

    // Refused before anything is written.
    EXPECT_FALSE(host.send_full_frame({}, 1, 1));
    // A region needs a width and a height, and so does the whole picture it belongs to; each of
    // the four is set to 0 in turn.
    EXPECT_FALSE(host.send_region_frame(region, 1920, 1080, 0, 0, 0, 48));
    EXPECT_FALSE(host.send_region_frame(region, 1920, 1080, 0, 0, 64, 0));
    EXPECT_FALSE(host.send_region_frame(region, 0, 1080, 0, 0, 64, 48));
    EXPECT_FALSE(host.send_region_frame(region, 1920, 0, 0, 0, 64, 48));
    EXPECT_FALSE(host.send_input(Bytes(1025, 1)));
    EXPECT_FALSE(host.send_input({}));
    // A refused call must not leave even part of a header on the wire, or the other side would
    // lose its place in the stream.
    EXPECT_FALSE(relay_side.readable_within(100));
    // Bad arguments are the caller's matter and do not cost the connection.
    EXPECT_TRUE(host.connected());

    host.close();
    EXPECT_FALSE(host.send_full_frame(jpeg, 1, 1));
    EXPECT_TRUE(relay_side.closed_within(2000));
}

TEST_F(RelayStreamTest, ReceivesFullAndRegionFrames) {
    RelayStream client;
    Peer relay_side = open(client, StreamRole::Client);
    RelayFrame frame;
    // A timeout of 0 only looks at what has arrived and returns at once.
    EXPECT_FALSE(client.receive_frame(frame, 0));  // nothing yet

    const Bytes jpeg = pattern(70000);
    const Bytes part = pattern(500, 3);
    // Both frames go out in one write, 70012 and 520 bytes, so the first receive must stop at the
    // end of its own frame and leave the rest for the second.
    Bytes both = frame_bytes("KEVX", 70000, {1280, 720}, jpeg);
    const Bytes second = frame_bytes("KEVT", 500, {1280, 720, 100, 200, 30, 40}, part);
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_TRUE(relay_side.write(both));

    ASSERT_TRUE(client.receive_frame(frame, 2000));
    EXPECT_FALSE(frame.region);
    EXPECT_EQ(frame.width, 1280);
    EXPECT_EQ(frame.height, 720);
    // A full frame has no rectangle, so the four region fields stay 0.
    EXPECT_EQ(frame.x + frame.y + frame.region_width + frame.region_height, 0);
    EXPECT_EQ(frame.data, jpeg);

    ASSERT_TRUE(client.receive_frame(frame, 2000));
    EXPECT_TRUE(frame.region);
    EXPECT_EQ(frame.width, 1280);
    EXPECT_EQ(frame.height, 720);
    EXPECT_EQ(frame.x, 100);
    EXPECT_EQ(frame.y, 200);
    EXPECT_EQ(frame.region_width, 30);
    EXPECT_EQ(frame.region_height, 40);
    EXPECT_EQ(frame.data, part);
    EXPECT_FALSE(client.is_broken());
}

// With a session's keys the stream opens sealed frames into their real header and data; a frame
// with one byte changed breaks the stream (the caller reconnects it), and the third such frame
// in one session says the session must end.
TEST_F(RelayStreamTest, SealedFramesOpenAndAChangedOneBreaksTheStream) {
    // Both ends get the same pair of keys and differ only in their Side. Two different fills keep
    // the directions apart.
    kelu::secure::SessionKeys keys;
    keys.client_to_host.fill(1);
    keys.host_to_client.fill(2);
    kelu::secure::SecureChannel host(keys, kelu::secure::Side::Host);
    RelayStream client;
    // The cipher is set once and kept over the three connections below; the count of refused
    // frames has to outlive a reconnect to reach three.
    client.set_cipher(std::make_shared<kelu::secure::ChannelStreamCipher>(
        std::make_shared<kelu::secure::SecureChannel>(keys, kelu::secure::Side::Client)));
    const std::uint16_t region[6] = {1280, 720, 100, 200, 30, 40};
    const Bytes part = pattern(500, 3);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        // The same client connects again in each round, because the changed frame ended the
        // connection of the round before.
        Peer relay_side = open(client, StreamRole::Client);
        ASSERT_TRUE(relay_side.write(host.seal_stream_frame(RelayFrameKind::Region, region, part)));
        RelayFrame frame;
        ASSERT_TRUE(client.receive_frame(frame, 2000));
        EXPECT_TRUE(frame.region);
        EXPECT_EQ(frame.width, 1280);
        EXPECT_EQ(frame.x, 100);
        EXPECT_EQ(frame.region_height, 40);
        EXPECT_EQ(frame.data, part);

        Bytes changed = host.seal_stream_frame(RelayFrameKind::Region, region, part);
        // Flips a single bit in the middle of the frame and leaves its beginning and its size as
        // they were.
        changed[changed.size() / 2] ^= 0x01;
        ASSERT_TRUE(relay_side.write(changed));
        EXPECT_FALSE(client.receive_frame(frame, 2000));
        EXPECT_FALSE(client.connected());
        // False after the first and second refusal, true after the third. The good frame opened at
        // the start of each round does not set the count back.
        EXPECT_EQ(client.refused_too_often(), round == 3);
    }
}

TEST_F(RelayStreamTest, AFrameArrivingInPiecesIsKeptAcrossTimedOutReceives) {
    RelayStream client;
    Peer relay_side = open(client, StreamRole::Client);
    const Bytes first = pattern(5000);
    ASSERT_TRUE(relay_side.write(frame_bytes("KEVX", 5000, {8, 8}, first)));
    RelayFrame frame;
    ASSERT_TRUE(client.receive_frame(frame, 2000));

    // The next frame comes in three pieces: inside the magic, inside the header, in the body.
    const Bytes body = pattern(3000, 77);
    const Bytes wire = frame_bytes("KEVT", 3000, {8, 8, 1, 2, 3, 4}, body);
    // The header has 20 bytes and the frame 3020: after 2 bytes half the magic is there, after 13
    // part of the header, after 1500 the header and 1480 bytes of body.
    const std::size_t cuts[] = {2, 13, 1500, wire.size()};
    std::size_t from = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(relay_side.write(Bytes(wire.begin() + from, wire.begin() + cuts[i])));
        from = cuts[i];
        // Times out after 50 ms with the frame unfinished. The bytes read so far must stay in the
        // stream object, since the next call goes on from there.
        EXPECT_FALSE(client.receive_frame(frame, 50));
        // A failed receive leaves the last whole frame as it was.
        EXPECT_FALSE(frame.region);
        EXPECT_EQ(frame.data, first);
        EXPECT_TRUE(client.connected());
    }
    // The last 1520 bytes complete the frame.
    ASSERT_TRUE(relay_side.write(Bytes(wire.begin() + from, wire.end())));
    ASSERT_TRUE(client.receive_frame(frame, 2000));
    EXPECT_TRUE(frame.region);
    EXPECT_EQ(frame.region_height, 4);
    EXPECT_EQ(frame.data, body);

    // Still in step: the frame after it reads normally.
    ASSERT_TRUE(relay_side.write(frame_bytes("KEVX", 3, {2, 2}, Bytes{1, 2, 3})));
    ASSERT_TRUE(client.receive_frame(frame, 2000));
    EXPECT_EQ(frame.data, (Bytes{1, 2, 3}));
}

TEST_F(RelayStreamTest, ReceivesInputRecordsEvenByteByByte) {
    RelayStream host;
    Peer relay_side = open(host, StreamRole::Host);
    Bytes record;
    EXPECT_FALSE(host.receive_input(record, 0));
    // A mouse button record has 11 bytes, the length given in the frame on the next line.
    const Bytes click = kelu::protocol::build_mouse_button(5, 6, 0, true);
    ASSERT_TRUE(relay_side.write(frame_bytes("KEIN", 11, {}, click)));
    ASSERT_TRUE(host.receive_input(record, 2000));
    EXPECT_EQ(record, click);

    const Bytes wire = frame_bytes("KEIN", 1, {}, kelu::protocol::build_lock());
    int failures = 0;
    // The frame has 9 bytes, 8 of header and 1 of body. None of the first eight polls can return a
    // record, and the ninth may come too early, so the failures are counted instead of being fixed
    // to one number.
    for (std::uint8_t b : wire) {
        ASSERT_TRUE(relay_side.write(Bytes{b}));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!host.receive_input(record, 0)) ++failures;
    }
    // Waits up to 100 times 20 ms for the last byte. Until then record still holds the click, so
    // an old value cannot end the loop.
    for (int i = 0; i < 100 && record != kelu::protocol::build_lock(); ++i)
        static_cast<void>(host.receive_input(record, 20));  // the loop checks `record`
    EXPECT_EQ(record, kelu::protocol::build_lock());
    EXPECT_GE(failures, 1);
    EXPECT_TRUE(host.connected());
}

TEST_F(RelayStreamTest, ForeignMagicClosesVideoButIsLeftForOthersByInput) {
    {
        // Input receive leaves a video frame where it is; a video receive then reads it.
        RelayStream stream;
        Peer relay_side = open(stream);
        ASSERT_TRUE(relay_side.write(frame_bytes("KEVX", 2, {4, 4}, Bytes{9, 9})));
        Bytes record;
        // The input side looks at the magic, sees that the frame is not its own and leaves the
        // bytes unread. The second call finds the same frame, and receive_frame can still read it
        // from its first byte.
        EXPECT_FALSE(stream.receive_input(record, 500));
        EXPECT_FALSE(stream.receive_input(record, 0));
        EXPECT_TRUE(stream.connected());
        RelayFrame frame;
        ASSERT_TRUE(stream.receive_frame(frame, 2000));
        EXPECT_EQ(frame.data, (Bytes{9, 9}));
    }
    // KEIN is a valid magic, but not for a receiver of pictures: receive_frame closes on it just
    // as on an unknown one.
    for (const char* magic : {"XXXX", "KEIN"}) {
        RelayStream stream;
        Peer relay_side = open(stream);
        ASSERT_TRUE(relay_side.write(frame_bytes(magic, 1, {}, Bytes{17})));
        RelayFrame frame;
        EXPECT_FALSE(stream.receive_frame(frame, 2000)) << magic;
        EXPECT_FALSE(stream.connected()) << magic;
        EXPECT_TRUE(stream.is_broken()) << magic;
    }
    {
        RelayStream stream;
        Peer relay_side = open(stream);
        ASSERT_TRUE(relay_side.write(text_bytes("GET / HTTP/1.1\r\n")));
        Bytes record;
        EXPECT_FALSE(stream.receive_input(record, 200));
        // Even bytes that belong to no known frame are left alone by the input side, and the
        // connection stays.
        EXPECT_TRUE(stream.connected());
    }
}

TEST_F(RelayStreamTest, LengthsOutsideTheLimitsBreakTheStream) {
    struct Case {
        const char* name;
        Bytes header;
        bool input;
    } cases[] = {
        {"KEIN 0", frame_bytes("KEIN", 0, {}, {}), true},
        {"KEIN 1025", frame_bytes("KEIN", 1025, {}, {}), true},
        {"KEVX 0", frame_bytes("KEVX", 0, {1, 1}, {}), false},
        {"KEVX 16 MiB + 1", frame_bytes("KEVX", 16777217, {1, 1}, {}), false},
        {"KEVT 4 GiB - 1", frame_bytes("KEVT", 0xFFFFFFFF, {1, 1, 0, 0, 1, 1}, {}), false},
    };
    for (const Case& c : cases) {
        RelayStream stream;
        Peer relay_side = open(stream);
        Bytes wire = c.header;
        // 1100 bytes are enough to fill the 1025 that one case announces, so that case fails on
        // its length and not on a body that never comes.
        wire.resize(wire.size() + 1100, 0x11);  // bytes that would follow
        ASSERT_TRUE(relay_side.write(wire));
        Bytes record;
        RelayFrame frame;
        const bool got =
            c.input ? stream.receive_input(record, 2000) : stream.receive_frame(frame, 2000);
        EXPECT_FALSE(got) << c.name;
        // The header was consumed, so nothing after it can be read in step any more.
        EXPECT_FALSE(stream.connected()) << c.name;
        EXPECT_TRUE(stream.is_broken()) << c.name;
        // Both objects are new in each round, so they stay empty only if the refused frame wrote
        // nothing into them.
        EXPECT_TRUE(record.empty() && frame.data.empty()) << c.name;
    }
}

TEST_F(RelayStreamTest, APeerThatStopsReadingTimesTheSendOut) {
    Listener stingy(4096);
    RelayStream host;
    // The session is empty, so there is no registration and the signaling port 1 is not contacted.
    ASSERT_TRUE(host.connect(relay(), stingy.port(), StreamRole::Host, "", 1));
    Peer relay_side = stingy.accept();
    ASSERT_TRUE(relay_side.valid());
    // 16 MiB is the largest length a full frame may have, so it passes the length check, and it is
    // more than the peer takes in without reading.
    const Bytes big(16777216, 0x33);
    LogCapture log;
    EXPECT_FALSE(host.send_full_frame(big, 100, 100));
    const std::string logged = log.finish();
    // The escaped bytes are a dash in UTF-8; the log text is compared byte for byte.
    EXPECT_NE(logged.find("[WARN] [tcp] TCP send timed out \xE2\x80\x94 forcing fallback"),
              std::string::npos)
        << logged;
    // Part of the frame went out, so the stream can carry nothing else.
    EXPECT_FALSE(host.connected());
    // Another frame would land inside the unfinished one at the receiver, so later sends must be
    // refused.
    EXPECT_FALSE(host.send_input(Bytes{17}));
}

TEST_F(RelayStreamTest, APeerThatClosesIsSeen) {
    RelayStream client;
    Peer relay_side = open(client, StreamRole::Client);
    EXPECT_FALSE(client.is_broken());
    relay_side.close();
    const auto end = Clock::now() + std::chrono::seconds(2);
    // The close reaches this end a little later, so it is polled for up to 2 seconds instead of
    // being checked once.
    while (!client.is_broken() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(client.is_broken());
    RelayFrame frame;
    EXPECT_FALSE(client.receive_frame(frame, 100));
    // Writes to a closed peer fail within a few attempts, with the system's reason logged.
    LogCapture log;
    // The first write after the peer's close can still succeed, because the system only takes the
    // bytes into its buffer. The error shows once the other end has answered, so up to 20 tries
    // with 10 ms between them are allowed.
    bool failed = false;
    for (int i = 0; i < 20 && !failed; ++i) {
        failed = !client.send_input(Bytes{17});
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string logged = log.finish();
    EXPECT_TRUE(failed);
    EXPECT_NE(logged.find("[WARN] [tcp] TCP send failed: "), std::string::npos) << logged;
}
