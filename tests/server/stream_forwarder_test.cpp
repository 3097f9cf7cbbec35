// One stream forwarder on real loopback sockets, on the buffered ("portable") and the spliced
// ("fast") path: writes the sink takes only in part still deliver every byte in order, the
// stall rule tells a reader that stopped from a slow one, a source that closes mid-frame
// leaves its sink mid-frame (so no other stream may take over), and a pipe left holding bytes
// of a stalled stream never carries another stream's.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <future>
#include <optional>
#include <thread>
#include <type_traits>

#include "relay_fixture.h"
#include "stream_forwarder.h"

namespace kelu::relay_server {
namespace {

using relay_test::Bytes;
using relay_test::TcpPeer;
using namespace std::chrono_literals;

RelayOptions options_for(Forwarding f) {
    RelayOptions o;
    o.forwarding = f;
    return o;
}

// The header of a full frame whose body is `length` bytes long, and the first `sent` of them.
Bytes cut_frame(std::size_t length, std::size_t sent) {
    Bytes f = relay_test::full_frame(relay_test::random_bytes(length, 7), 1920, 1080);
    f.resize(f.size() - (length - sent));
    return f;
}

class StreamForwarderTest : public ::testing::TestWithParam<Forwarding> {
protected:
    void SetUp() override {
        loop_ = std::thread([this] { io_.run(); });
        source_ = connect(source_out_);
        // Small socket buffers on the sink's side, fixed before the connection is made: writes
        // go through in pieces, and what the reader takes moves the sink's queue.
        sink_ = connect(sink_out_, 8192);
        on_loop([&] {
            sink_->socket().set_option(asio::socket_base::send_buffer_size(8192));
            source_->on_end([this](const std::string& reason) {
                ended_ = reason;
                source_->close();
            });
            source_->attach(sink_);
        });
    }
    void TearDown() override {
        on_loop([&] {
            source_->close();
            sink_->close();
        });
        work_.reset();
        loop_.join();
    }

    // A connection whose outside end the test drives and whose inside end a forwarder owns.
    std::shared_ptr<StreamForwarder> connect(TcpPeer& outside, int receive_buffer = 0) {
        EXPECT_TRUE(
            outside.connect(acceptor_.local_endpoint().port(), "127.0.0.1", receive_buffer));
        tcp::socket inside = acceptor_.accept();
        inside.non_blocking(true);
        return std::make_shared<StreamForwarder>(std::move(inside), pools_);
    }
    // Runs `f` on the loop's thread and waits for it.
    template <typename F>
    std::invoke_result_t<F> on_loop(F f) {
        std::packaged_task<std::invoke_result_t<F>()> task(std::move(f));
        auto result = task.get_future();
        asio::post(io_, [&task] { task(); });
        return result.get();
    }
    // Waits until `f` (run on the loop) holds, at most `limit`.
    template <typename F>
    bool eventually(F f, std::chrono::milliseconds limit = 3000ms) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (on_loop(f)) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    bool fast() const { return GetParam() == Forwarding::Fast; }

    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
        io_.get_executor()};
    std::thread loop_;
    RelayContext ctx_{options_for(GetParam())};
    ForwardingPools pools_{ctx_};
    tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
    TcpPeer source_out_, sink_out_;
    std::shared_ptr<StreamForwarder> source_, sink_;
    std::string ended_;  // why the source's forwarder asked to end, when it did
};

TEST_P(StreamForwarderTest, PartialWritesIntoASlowReaderDeliverEveryByteInOrder) {
    // Long pictures (spliced on the fast path) with short regions and input frames between.
    Bytes stream;
    for (unsigned i = 0; i < 4; ++i) {
        for (const Bytes& f :
             {relay_test::full_frame(relay_test::random_bytes(60000 + 997 * i, i), 1920, 1080),
              relay_test::region_frame(relay_test::random_bytes(100 + i, 10 + i), 1920, 1080, 1, 2,
                                       3, 4),
              relay_test::input_frame({3, 120, 0, 0, 0})})
            stream.insert(stream.end(), f.begin(), f.end());
    }
    on_loop([&] { source_->resume(); });
    std::thread writer([&] { EXPECT_TRUE(source_out_.send_all(stream.data(), stream.size())); });
    Bytes got;
    while (got.size() < stream.size()) {
        const auto piece =
            sink_out_.receive_exact(std::min<std::size_t>(4096, stream.size() - got.size()));
        if (!piece) break;
        got.insert(got.end(), piece->begin(), piece->end());
        std::this_thread::sleep_for(1ms);
    }
    writer.join();
    ASSERT_EQ(got.size(), stream.size());
    EXPECT_TRUE(got == stream);
    EXPECT_TRUE(eventually([&] { return source_->at_frame_boundary(); }));
    on_loop([&] {
        EXPECT_EQ(source_->bytes_forwarded(), stream.size());
        EXPECT_EQ(ctx_.bytes_forwarded, stream.size());
        EXPECT_EQ(ctx_.pictures_forwarded, 8u);
        if (fast())
            EXPECT_GE(ctx_.bytes_spliced, 4 * 60000u);
        else
            EXPECT_EQ(ctx_.bytes_spliced, 0u);
    });
    EXPECT_TRUE(ended_.empty()) << ended_;
}

TEST_P(StreamForwarderTest, AReaderThatStopsStallsAndOneThatKeepsReadingDoesNot) {
    const Bytes frame = relay_test::full_frame(relay_test::random_bytes(4 << 20, 3), 640, 480);
    on_loop([&] { source_->resume(); });
    std::thread writer([&] { (void)source_out_.send_all(frame.data(), frame.size(), 5000ms); });
    ASSERT_TRUE(eventually([&] { return source_->writing(); }));
    std::this_thread::sleep_for(100ms);  // the buffers on the way fill up
    // Sweeps 11 s apart (the stall time-out is 10 s): before each the reader takes more than
    // the buffers on the way hold, so the sink's queue has to move.
    auto now = Clock::now();
    for (int sweep = 0; sweep < 4; ++sweep) {
        ASSERT_TRUE(sink_out_.receive_exact(256 * 1024));
        std::this_thread::sleep_for(20ms);
        now += 11s;
        EXPECT_FALSE(on_loop([&] { return source_->stalled(now); })) << sweep;
    }
    // The reader stops: within two sweeps (the first one notes the queue) the stream stalls.
    std::this_thread::sleep_for(100ms);
    bool stalled = false;
    for (int sweep = 0; sweep < 2 && !stalled; ++sweep) {
        now += 11s;
        stalled = on_loop([&] { return source_->stalled(now); });
    }
    EXPECT_TRUE(stalled);
    on_loop([&] {
        source_->close();
        sink_->close();
    });
    writer.join();
}

TEST_P(StreamForwarderTest, ASourceClosingMidFrameLeavesItsSinkMidFrame) {
    const Bytes cut = cut_frame(200000, 90000);
    on_loop([&] { source_->resume(); });
    ASSERT_TRUE(source_out_.send_all(cut));
    source_out_.close();
    const auto got = sink_out_.receive_exact(cut.size(), 5000ms);
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == cut);
    EXPECT_TRUE(eventually([&] { return source_->closed(); }));
    EXPECT_EQ(ended_, "closed by the peer");
    // Another source taking over this sink would start in the middle of the frame.
    EXPECT_FALSE(on_loop([&] { return source_->at_frame_boundary(); }));
}

TEST_P(StreamForwarderTest, APipeLeftHoldingBytesNeverCarriesAnotherStream) {
    if (!fast()) GTEST_SKIP() << "no pipes on the portable path";
    const Bytes cut = cut_frame(200000, 60000);
    const std::size_t header = cut.size() - 60000;
    on_loop([&] { source_->resume(); });
    ASSERT_TRUE(source_out_.send_all(cut.data(), header));
    ASSERT_TRUE(eventually([&] { return source_->bytes_forwarded() == header; }));
    // The sink fills up before the body comes, so a whole turn of it stays in the pipe.
    on_loop([&] {
        const Bytes junk(65536, 0);
        asio::error_code ec;
        while (!ec) sink_->socket().write_some(asio::buffer(junk), ec);
    });
    ASSERT_TRUE(source_out_.send_all(cut.data() + header, cut.size() - header));
    ASSERT_TRUE(eventually([&] { return source_->writing() && ctx_.pipe_descriptors > 0; }));
    // What the pairing does when the sink stopped reading: both sides close.
    on_loop([&] {
        sink_->close();
        source_->close();
    });
    ASSERT_TRUE(eventually([&] { return !source_->writing(); }));
    on_loop([&] {
        SplicePipe p = pools_.take_pipe();
        ASSERT_TRUE(p.valid());
        int waiting = -1;
        ASSERT_EQ(::ioctl(p.read_fd, FIONREAD, &waiting), 0);
        EXPECT_EQ(waiting, 0);
        pools_.give_pipe(p, waiting == 0);
    });
}

INSTANTIATE_TEST_SUITE_P(Paths, StreamForwarderTest,
                         ::testing::Values(Forwarding::Fast, Forwarding::Portable),
                         [](const auto& info) {
                             return info.param == Forwarding::Fast ? "fast" : "portable";
                         });

}  // namespace
}  // namespace kelu::relay_server
