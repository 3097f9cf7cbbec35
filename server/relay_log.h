// The relay's log: lines go into a bounded buffer that one writer thread empties to standard
// output, so a slow or stopped log reader never holds up forwarding. When the buffer is full
// a line is dropped and counted; the count is written once the reader catches up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "log/log.h"

namespace kelu::relay_server {

// One line: time, level, component "relay", message. Never blocks on the output.
void relay_log(log::LogLevel level, const std::string& message);

// Bytes the buffer may hold (default 1 MiB); set before the first line.
void set_relay_log_capacity(std::size_t bytes);
// Lines dropped so far because the buffer was full.
std::uint64_t relay_log_dropped();
// Writes what is buffered, waiting at most `timeout_ms` for a slow reader, and stops the
// writer thread. Lines logged afterwards are written directly.
void flush_relay_log(int timeout_ms = 2000);

}  // namespace kelu::relay_server
