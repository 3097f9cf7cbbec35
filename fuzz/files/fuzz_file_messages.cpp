// Every file-message reader on arbitrary bytes: none reads past the message, and what one
// accepts is built again byte for byte (each layout has exactly one way to write a message).
#include <cstdlib>

#include "files/file_messages.h"

using namespace kelu::files;

namespace {
// The sizes are compared first because this form of std::equal takes no end for the input and
// would read past it if the built message were longer.
void same(const Bytes& built, ByteView input) {
    if (built.size() != input.size() || !std::equal(built.begin(), built.end(), input.begin()))
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView m(data, size);
    const auto type = file_message_type(m);
    if (!type) return 0;
    // A reader that refuses the message is a valid outcome and ends the run quietly; only an
    // accepted message is rebuilt and compared.
    switch (*type) {
        case FileMessageType::Offer:
            if (auto r = read_offer(m)) same(build_offer(*r), m);
            break;
        case FileMessageType::Answer:
            if (auto r = read_answer(m)) same(build_answer(*r), m);
            break;
        case FileMessageType::Data:
            if (auto r = read_data(m)) {
                // This builder writes into a buffer passed by the caller instead of returning one.
                // It starts empty, so that same() compares nothing but this message.
                Bytes out;
                build_data(r->transfer, r->entry, r->offset, r->bytes, out);
                same(out, m);
            }
            break;
        case FileMessageType::EntryEnd:
            if (auto r = read_entry_end(m)) same(build_entry_end(*r), m);
            break;
        case FileMessageType::EntryResult:
            if (auto r = read_entry_result(m)) same(build_entry_result(*r), m);
            break;
        case FileMessageType::Confirm:
        case FileMessageType::Resume:
            // Both types share one reader and one builder. The type is handed to the builder
            // separately, since a Resume rebuilt as a Confirm would not match its input.
            if (auto r = read_entry_offset(m)) same(build_entry_offset(*type, *r), m);
            break;
        case FileMessageType::Cancel:
            if (auto r = read_cancel(m)) same(build_cancel(*r), m);
            break;
        case FileMessageType::ListRequest:
            if (auto r = read_list_request(m)) same(build_list_request(*r), m);
            break;
        case FileMessageType::ListAnswer:
            if (auto r = read_list_answer(m)) same(build_list_answer(*r), m);
            break;
        case FileMessageType::Fetch:
            if (auto r = read_fetch(m)) same(build_fetch(*r), m);
            break;
    }
    return 0;
}
