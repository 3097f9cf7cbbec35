// Copy-free stream forwarding: bytes move from one socket into a pipe and from the pipe into the
// other socket with splice(), so they never enter the relay's memory. Linux only; elsewhere
// every call answers Unsupported and the relay copies through a buffer instead.
#pragma once

#include <cstddef>
#include <vector>

namespace kelu::relay_server {

// What one pipe holds, and so what one turn of a spliced stream moves at most. Pages are only
// referenced while bytes are in flight, so a larger pipe costs an idle session nothing.
inline constexpr std::size_t kSplicePipeBytes = 256 * 1024;

// One pipe carrying the bytes of one direction while they are in flight.
struct SplicePipe {
    int read_fd = -1;
    int write_fd = -1;
    bool valid() const { return read_fd >= 0; }
};

enum class SpliceStatus {
    Moved,        // `bytes` > 0 moved
    WouldBlock,   // nothing to read, or no room to write, right now
    Closed,       // the socket's peer closed its side (reading only)
    Failed,       // a socket error (`error` holds errno)
    Unsupported,  // the system cannot splice these descriptors: copy instead
};

struct SpliceStep {
    SpliceStatus status = SpliceStatus::Unsupported;
    std::size_t bytes = 0;
    int error = 0;
};

// True when this build can splice at all.
bool splice_supported();

// Moves up to `max` bytes waiting on `socket_fd` into `pipe`, without blocking.
SpliceStep splice_from_socket(int socket_fd, const SplicePipe& pipe, std::size_t max);
// Moves up to `max` bytes from `pipe` (which holds at least that many) into `socket_fd`,
// without blocking.
SpliceStep splice_to_socket(const SplicePipe& pipe, int socket_fd, std::size_t max);

// Pipes are held only while bytes are in flight, so an idle session holds none; a few empty
// ones are kept for reuse. Every descriptor held (in flight or spare) is counted, because they
// come out of the same budget as connections.
class PipePool {
public:
    // `pipe_bytes`: the capacity asked of each new pipe (the kernel may round it).
    explicit PipePool(std::size_t pipe_bytes) : pipe_bytes_(pipe_bytes) {}
    ~PipePool();
    PipePool(const PipePool&) = delete;
    PipePool& operator=(const PipePool&) = delete;

    // An empty pipe; invalid when none can be had (out of descriptors, or no splice here).
    SplicePipe take();
    // Hands `pipe` back and invalidates it. An empty pipe is kept for reuse while there is
    // room; one that may still hold bytes is closed, so they can never reach another session.
    void give(SplicePipe& pipe, bool empty);
    std::size_t descriptors() const { return descriptors_; }

private:
    static constexpr std::size_t kSpare = 16;
    void close_pipe(SplicePipe& pipe);

    std::size_t pipe_bytes_;
    std::vector<SplicePipe> spare_;
    std::size_t descriptors_ = 0;
};

}  // namespace kelu::relay_server
