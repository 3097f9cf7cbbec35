// A relay fleet as a device sees it: RelayHost may name several nodes (separated by blanks),
// and a name may have several addresses. Every device orders the nodes alike (sorted
// addresses), a host starts at the node a stable hash of its ID picks and moves to the next
// one when its node falls silent; a client starts where the host most likely is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "relay/relay_endpoint.h"

namespace kelu::relay {

// The words of a RelayHost text: one node, or several separated by blanks.
std::vector<std::string> relay_host_words(std::string_view text);

// Every node RelayHost names, each with the configured ports (nodes of a fleet share their
// ports); the first is configured_relay_endpoint(). Names that are not valid hosts are left
// out of a list of several.
std::vector<RelayEndpoint> configured_relay_nodes(const config::AppConfig& config);

// Each node once per address its name resolves to (a name that does not resolve stays as it
// is), sorted by address and port without repeats.
using ResolveAll = std::function<std::vector<std::string>(const std::string& host)>;
std::vector<RelayEndpoint> expand_relay_nodes(const std::vector<RelayEndpoint>& nodes,
                                              const ResolveAll& resolve);

// FNV-1a (32 bits) of the ID text: the same on every device and every version.
std::uint32_t stable_id_hash(std::string_view id);

// Where a device is in its fleet. With one node, current() never changes.
class NodeRotation {
public:
    NodeRotation() = default;
    NodeRotation(std::vector<RelayEndpoint> nodes, std::string_view id);
    bool fleet() const { return nodes_.size() > 1; }
    bool empty() const { return nodes_.empty(); }
    const RelayEndpoint& current() const { return nodes_[index_]; }
    // The next node of the list, round.
    const RelayEndpoint& advance();
    const std::vector<RelayEndpoint>& nodes() const { return nodes_; }

private:
    std::vector<RelayEndpoint> nodes_;
    std::size_t index_ = 0;
};

}  // namespace kelu::relay
