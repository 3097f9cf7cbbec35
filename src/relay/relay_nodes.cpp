/*
 * Turns the RelayHost text into a list of endpoints and walks that list in a circle. The text is
 * split into words, later valid words become nodes with the first node's ports, and expansion
 * swaps names for addresses, then sorts and removes repeats. NodeRotation hashes an ID to pick the
 * starting index, so the same list and ID give the same start.
 */
#include "relay/relay_nodes.h"

#include <algorithm>
#include <tuple>

namespace kelu::relay {

std::vector<std::string> relay_host_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
        // Trailing blanks leave end equal to i; the test keeps them from adding an empty word.
        if (end > i) words.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return words;
}

std::vector<RelayEndpoint> configured_relay_nodes(const config::AppConfig& c) {
    std::vector<RelayEndpoint> nodes{configured_relay_endpoint(c)};
    const std::vector<std::string> words = relay_host_words(c.RelayHost);
    for (std::size_t i = 1; i < words.size(); ++i) {
        // Without a colon, find gives npos and substr keeps the whole word. A port written here is
        // dropped: "b:7000" becomes host "b" with the front node's ports.
        const std::string host = words[i].substr(0, words[i].find(':'));
        if (!is_valid_relay_host(host)) continue;
        RelayEndpoint e = nodes.front();
        e.host = host;
        nodes.push_back(std::move(e));
    }
    return nodes;
}

std::vector<RelayEndpoint> expand_relay_nodes(const std::vector<RelayEndpoint>& nodes,
                                              const ResolveAll& resolve) {
    std::vector<RelayEndpoint> out;
    for (const RelayEndpoint& n : nodes) {
        std::vector<std::string> addresses = resolve(n.host);
        // A failed look-up keeps the name itself, so no node is lost from the list.
        if (addresses.empty()) addresses.push_back(n.host);
        for (std::string& a : addresses) {
            RelayEndpoint e = n;
            e.host = std::move(a);
            out.push_back(std::move(e));
        }
    }
    // Sorting and removing repeats must use the same key, because std::unique only drops
    // neighbours. The other ports take no part in the comparison.
    const auto key = [](const RelayEndpoint& e) { return std::tie(e.host, e.udp_port); };
    std::sort(out.begin(), out.end(),
              [&](const auto& a, const auto& b) { return key(a) < key(b); });
    out.erase(std::unique(out.begin(), out.end(),
                          [&](const auto& a, const auto& b) { return key(a) == key(b); }),
              out.end());
    return out;
}

std::uint32_t stable_id_hash(std::string_view id) {
    std::uint32_t h = 0x811C9DC5u;
    for (char c : id) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 0x01000193u;
    }
    return h;
}

NodeRotation::NodeRotation(std::vector<RelayEndpoint> nodes, std::string_view id)
    : nodes_(std::move(nodes)) {
    // One default endpoint replaces an empty list, since the modulo below needs a size above zero.
    if (nodes_.empty()) nodes_.emplace_back();
    index_ = stable_id_hash(id) % nodes_.size();
}

const RelayEndpoint& NodeRotation::advance() {
    index_ = (index_ + 1) % nodes_.size();
    return nodes_[index_];
}

}  // namespace kelu::relay
