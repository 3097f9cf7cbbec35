/*
 * Received bytes land in buffers this class keeps, and queued sends only point into them, so
 * nothing is copied on the way through. The order is therefore receive, route and queue, then
 * flush, before the next receive overwrites the buffers. Without Linux, batching stays disabled
 * and receive reports Unsupported, which sends the router to its single-datagram path.
 */
#include "datagram_batch.h"

#include <algorithm>

#ifdef __linux__
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#endif

namespace kelu::relay_server {

namespace {
constexpr std::size_t kLargestDatagram = 65536;
constexpr std::size_t kMostPerCall = 64;
}  // namespace

DatagramBatch::DatagramBatch(std::size_t capacity, bool wanted) : capacity_(capacity) {
#ifdef __linux__
    enabled_ = wanted && capacity > 0;
    // Keeps every index within the fixed stack arrays of receive and flush: a wanted 100 becomes
    // 64.
    capacity_ = std::min(capacity_, kMostPerCall);
#else
    (void)wanted;
#endif
}

std::size_t DatagramBatch::length(std::size_t i) const { return lengths_[i]; }

void DatagramBatch::queue(const std::uint8_t* data, std::size_t n,
                          const asio::ip::udp::endpoint& to) {
    // Only the pointer is kept. The router's swap of whole vectors around routing moves no bytes,
    // so it stays valid.
    out_.push_back(Out{data, n, to});
}

#ifdef __linux__

DatagramBatch::Received DatagramBatch::receive(int fd) {
    count_ = 0;
    if (buffers_.empty()) {
        // Allocated on the first datagram: a relay that never sees one holds nothing.
        buffers_.assign(capacity_, std::vector<std::uint8_t>(kLargestDatagram));
        from_.resize(capacity_);
        lengths_.resize(capacity_);
    }
    mmsghdr msgs[kMostPerCall];
    iovec iov[kMostPerCall];
    for (std::size_t i = 0; i < capacity_; ++i) {
        iov[i] = {buffers_[i].data(), buffers_[i].size()};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_name = from_[i].data();
        // Offers the full capacity, not the current size, which an earlier, shorter IPv4 sender
        // may have left too small for IPv6.
        msgs[i].msg_hdr.msg_namelen = static_cast<socklen_t>(from_[i].capacity());
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::recvmmsg(fd, msgs, static_cast<unsigned>(capacity_), MSG_DONTWAIT, nullptr);
    // Only a missing system call ends batching; other errors, such as an empty queue, make the
    // router wait for readability.
    if (n < 0) return errno == ENOSYS ? Received::Unsupported : Received::Nothing;
    for (int i = 0; i < n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        from_[k].resize(msgs[k].msg_hdr.msg_namelen);
        // A datagram larger than the buffer arrives cut; routing then sees it as malformed.
        lengths_[k] = (msgs[k].msg_hdr.msg_flags & MSG_TRUNC) ? 0 : msgs[k].msg_len;
    }
    count_ = static_cast<std::size_t>(n);
    return count_ > 0 ? Received::Some : Received::Nothing;
}

void DatagramBatch::flush(int fd, std::uint64_t& sent, std::uint64_t& dropped) {
    // Routing forwards each received datagram at most once, so out_ never outgrows a batch.
    mmsghdr msgs[kMostPerCall];
    iovec iov[kMostPerCall];
    const std::size_t total = std::min(out_.size(), kMostPerCall);
    dropped += out_.size() - total;
    for (std::size_t i = 0; i < total; ++i) {
        iov[i] = {const_cast<std::uint8_t*>(out_[i].data), out_[i].size};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_name = out_[i].to.data();
        msgs[i].msg_hdr.msg_namelen = static_cast<socklen_t>(out_[i].to.size());
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // sendmmsg may stop early. With 10 queued and 4 sent, next is 4; if the following call fails,
    // datagram 4 counts as dropped and sending resumes at 5.
    std::size_t next = 0;
    while (next < total) {
        const int n =
            ::sendmmsg(fd, msgs + next, static_cast<unsigned>(total - next), MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::uint64_t>(n);
            next += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // The first of the rest was refused: it is dropped, the others still go.
            ++dropped;
            ++next;
        }
    }
    out_.clear();
}

#else

DatagramBatch::Received DatagramBatch::receive(int) { return Received::Unsupported; }

void DatagramBatch::flush(int, std::uint64_t&, std::uint64_t& dropped) {
    // Nothing can be sent here, so whatever was queued counts as dropped.
    dropped += out_.size();
    out_.clear();
}

#endif

}  // namespace kelu::relay_server
