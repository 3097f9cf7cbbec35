// Moves the relay's datagrams in batches where the system allows it (Linux recvmmsg and
// sendmmsg): one call receives what is waiting, up to a turn's worth, and one call sends what
// routing decided for them. Elsewhere, or once a batched call is refused, the router receives
// and sends one datagram per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <asio.hpp>

namespace kelu::relay_server {

class DatagramBatch {
public:
    // `capacity`: the most datagrams one call receives (the router's per-turn limit).
    explicit DatagramBatch(std::size_t capacity, bool wanted);

    bool enabled() const { return enabled_; }
    void disable() { enabled_ = false; }

    enum class Received { Some, Nothing, Unsupported };
    // Receives what waits on `fd` without blocking; then count() datagrams are ready.
    Received receive(int fd);
    std::size_t count() const { return count_; }
    // The i-th received datagram: its bytes (the buffer's size is the capacity, length(i)
    // the datagram's) and its sender.
    std::vector<std::uint8_t>& buffer(std::size_t i) { return buffers_[i]; }
    std::size_t length(std::size_t i) const;
    const asio::ip::udp::endpoint& from(std::size_t i) const { return from_[i]; }

    // Queues `n` bytes at `data` for `to`. The bytes must stay in place until flush(): they are
    // the received datagrams' own buffers.
    void queue(const std::uint8_t* data, std::size_t n, const asio::ip::udp::endpoint& to);
    bool queued() const { return !out_.empty(); }
    // Sends everything queued; adds the datagrams sent and those the system refused (a full
    // send queue drops a datagram, as the network itself would).
    void flush(int fd, std::uint64_t& sent, std::uint64_t& dropped);

private:
    struct Out {
        const std::uint8_t* data;
        std::size_t size;
        asio::ip::udp::endpoint to;
    };
    bool enabled_ = false;
    std::size_t capacity_;
    std::size_t count_ = 0;
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<asio::ip::udp::endpoint> from_;
    std::vector<std::size_t> lengths_;
    std::vector<Out> out_;
};

}  // namespace kelu::relay_server
