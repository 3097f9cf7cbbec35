// One direction of a paired video stream: what a connection sends is read and written into its
// partner's connection. One thread (the relay's loop); no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "relay_context.h"
#include "relay_wire.h"
#include "splice_pipe.h"

namespace kelu::relay_server {

using asio::ip::tcp;

enum class Peek { Data, Nothing, Closed };
// Looks at the next byte waiting on a non-blocking socket without taking it; on a socket error
// answers Closed with `error` set.
Peek peek(tcp::socket& s, asio::error_code& error);

// What the forwarders of one relay share: spare buffers, the pipes of copy-free forwarding,
// whether copy-free forwarding is on and still works, and the relay's options and counters.
class ForwardingPools {
public:
    explicit ForwardingPools(RelayContext& ctx);

    RelayContext& ctx;
    bool splicing = false;  // set from the options; off for good after the system refused

    std::vector<std::uint8_t> take_buffer();
    // Keeps a few buffers for reuse; `buffer` is left empty.
    void give_buffer(std::vector<std::uint8_t>& buffer);
    SplicePipe take_pipe();
    // `empty`: no bytes are left in the pipe, so it may carry another stream's.
    void give_pipe(SplicePipe& pipe, bool empty);

private:
    std::vector<std::vector<std::uint8_t>> spare_buffers_;
    PipePool pipes_;
};

// A video connection's socket and the forwarding of what it sends into its sink (the partner's
// connection). A turn reads what waits (into a buffer; a long frame body into a pipe, where
// copy-free forwarding is on), writes it into the sink with as many writes as the sink takes,
// then reads again. Without a sink nothing is read: the bytes wait in the kernel, and a peer
// that closes meanwhile is noticed. The buffer or pipe is held only while bytes are in flight,
// so an idle stream costs no memory.
//
// The owner decides what a failure closes: `on_end` is called when this connection should end
// (its peer closed, a read failed, or writing into it failed); it must call close(). Without a
// handler the forwarder closes itself.
class StreamForwarder : public std::enable_shared_from_this<StreamForwarder> {
public:
    using EndHandler = std::function<void(const std::string& reason)>;

    StreamForwarder(tcp::socket socket, ForwardingPools& pools);
    StreamForwarder(const StreamForwarder&) = delete;
    StreamForwarder& operator=(const StreamForwarder&) = delete;

    tcp::socket& socket() { return socket_; }
    void on_end(EndHandler handler) { on_end_ = std::move(handler); }

    // The connection to write into. Call resume() afterwards.
    void attach(const std::shared_ptr<StreamForwarder>& sink) { sink_ = sink; }
    // The sink left: from now on nothing is read, whatever arrives stays in the kernel.
    void detach();
    // Starts a turn now: bytes may already wait in the kernel or in the buffer.
    void resume();
    // Closes the socket. A write under way ends by itself and gives back what it held.
    void close();
    // Asks the owner to end this connection (see on_end).
    void end(const std::string& reason);

    bool closed() const { return closed_; }
    bool writing() const { return writing_; }
    // Unpaired with bytes waiting unread: the owner watches for its peer closing.
    bool parked() const { return parked_; }
    // No write under way and every byte delivered so far ends a frame: another sink may take
    // over without starting in the middle of one.
    bool at_frame_boundary() const { return !writing_ && delivered_.at_boundary(); }
    // True when the write under way has moved nothing for the stall time-out. Progress is any
    // byte written, or the sink's kernel queue shrinking between two calls (a large socket
    // buffer drains in big steps), so a slow reader that keeps reading is not cut off.
    bool stalled(Clock::time_point now);
    // Bytes delivered into sinks so far.
    std::uint64_t bytes_forwarded() const { return forwarded_; }

private:
    std::shared_ptr<StreamForwarder> live_sink() const;
    void arm_read();
    void on_readable();
    void watch_unpaired();
    void try_forward();
    void write_more(const std::shared_ptr<StreamForwarder>& sink);
    void written(const std::shared_ptr<StreamForwarder>& sink, const asio::error_code& ec,
                 std::size_t n);
    // Counts `n` bytes that left for the sink: from the buffer at `data`, or from the pipe.
    void count_sent(const std::uint8_t* data, std::size_t n, bool spliced);
    void turn_done(bool more_waiting);
    void release_buffer();
    // Copy-free forwarding. splice_turn: true when it took this read turn.
    std::size_t copy_read_limit();
    bool splice_turn();
    void splice_more(const std::shared_ptr<StreamForwarder>& sink);
    void splice_stopped();
    void drop_pipe();

    tcp::socket socket_;
    ForwardingPools& pools_;
    EndHandler on_end_;
    std::weak_ptr<StreamForwarder> sink_;
    bool closed_ = false;

    // Bytes in flight: `held` read, `sent` of them written. `buffer` (or `pipe`) holds them.
    std::vector<std::uint8_t> buffer_;
    SplicePipe pipe_;
    std::size_t held_ = 0;
    std::size_t sent_ = 0;
    std::size_t asked_ = 0;  // what the read that filled `buffer` asked for
    bool waiting_read_ = false;
    bool writing_ = false;
    bool parked_ = false;

    Clock::time_point last_progress_;  // of the write under way
    std::size_t sink_queue_ = 0;       // the sink's unsent bytes when last looked at

    // Frames read so far (headers pass through the buffer, long bodies are spliced past it)
    // and frames delivered so far.
    FrameTracker incoming_;
    FrameTracker delivered_;
    std::uint64_t forwarded_ = 0;
};

}  // namespace kelu::relay_server
