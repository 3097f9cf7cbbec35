// The outcome of opening the relay stream: success, or the step that failed with the system's
// or the relay's word for why, carried up to the viewer and the console that tell the person.
#pragma once

#include <cstdint>
#include <string>

#include "platform/outcome.h"

namespace kelu::net {

enum class StreamStep : std::uint8_t {
    Network,   // the socket library or a socket could not be had
    Address,   // the relay's address does not resolve
    Connect,   // the relay's video port did not take the connection
    Register,  // the signaling port did not confirm the registration
    Role,      // the role byte could not be sent
};

struct StreamFailure {
    StreamStep step = StreamStep::Network;
    std::string what;   // the step as a person reads it: "connecting to 10.0.0.5:21118"
    std::string cause;  // the system's text, or the relay's answer

    bool operator==(const StreamFailure&) const = default;
};

using StreamOpenResult = platform::Outcome<StreamFailure>;

// "connecting to 10.0.0.5:21118 failed (Connection refused)"; empty for success.
std::string stream_failure_text(const StreamOpenResult& result);

}  // namespace kelu::net
