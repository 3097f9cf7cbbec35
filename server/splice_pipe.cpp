#include "splice_pipe.h"

#ifdef __linux__
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelu::relay_server {

#ifdef __linux__

namespace {

SpliceStep step_of(ssize_t n, bool reading) {
    if (n > 0) return {SpliceStatus::Moved, static_cast<std::size_t>(n), 0};
    if (n == 0) {
        // Reading: the peer's orderly close. Writing zero bytes does not happen with max > 0.
        return {reading ? SpliceStatus::Closed : SpliceStatus::Failed, 0, 0};
    }
    const int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) return {SpliceStatus::WouldBlock, 0, e};
    // EINVAL: a descriptor that cannot splice (a socket type or a kernel without it).
    if (e == EINVAL || e == ENOSYS) return {SpliceStatus::Unsupported, 0, e};
    return {SpliceStatus::Failed, 0, e};
}

}  // namespace

bool splice_supported() { return true; }

SpliceStep splice_from_socket(int socket_fd, const SplicePipe& pipe, std::size_t max) {
    const ssize_t n = ::splice(socket_fd, nullptr, pipe.write_fd, nullptr, max,
                               SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    return step_of(n, true);
}

SpliceStep splice_to_socket(const SplicePipe& pipe, int socket_fd, std::size_t max) {
    const ssize_t n =
        ::splice(pipe.read_fd, nullptr, socket_fd, nullptr, max, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    return step_of(n, false);
}

SplicePipe PipePool::take() {
    if (!spare_.empty()) {
        SplicePipe p = spare_.back();
        spare_.pop_back();
        return p;
    }
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return {};
    // A larger pipe moves more per call; a refusal (a limit on pipe memory) keeps the default.
    if (pipe_bytes_ > 0) (void)::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(pipe_bytes_));
    descriptors_ += 2;
    return {fds[0], fds[1]};
}

void PipePool::close_pipe(SplicePipe& pipe) {
    ::close(pipe.read_fd);
    ::close(pipe.write_fd);
    descriptors_ -= 2;
}

#else

bool splice_supported() { return false; }
SpliceStep splice_from_socket(int, const SplicePipe&, std::size_t) { return {}; }
SpliceStep splice_to_socket(const SplicePipe&, int, std::size_t) { return {}; }
SplicePipe PipePool::take() { return {}; }
void PipePool::close_pipe(SplicePipe&) {}

#endif

void PipePool::give(SplicePipe& pipe, bool empty) {
    if (!pipe.valid()) return;
    if (empty && spare_.size() < kSpare)
        spare_.push_back(pipe);
    else
        close_pipe(pipe);
    pipe = {};
}

PipePool::~PipePool() {
    for (SplicePipe& p : spare_) close_pipe(p);
}

}  // namespace kelu::relay_server
