/*
 * Moves JPEG decoding off the caller's thread. submit swaps a picture into a one-place slot, and
 * the worker, started on the first submit, takes it from there, decodes it and passes it to the
 * deliver callback if its size is the announced one. Once stopped, or if no thread can be started,
 * submit decodes on the caller's thread, where the thread hooks are not run.
 */
#include "client/frame_decoder.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace kelu::client {

FrameDecoder::FrameDecoder(Decode decode, Deliver deliver, ThreadHooks hooks)
    : decode_(std::move(decode)), deliver_(std::move(deliver)), hooks_(std::move(hooks)) {}

FrameDecoder::~FrameDecoder() { stop(); }

void FrameDecoder::submit(std::vector<std::uint8_t>& jpeg, std::uint16_t width,
                          std::uint16_t height, const Placement& place) {
    next_.jpeg.swap(jpeg);
    next_.width = width;
    next_.height = height;
    next_.place = place;
    {
        // Held until the picture is in the slot, so stop() cannot close the slot between the check
        // of stopped_ and the put.
        std::lock_guard<std::mutex> lock(start_mutex_);
        if (!stopped_ && !thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                stopped_ = true;  // no thread to be had: decode on the caller's thread
            }
        }
        if (!stopped_) {
            const bool region = next_.place && !next_.place->key;
            slot_.put_unless(next_, [region](const Encoded& waiting) {
                return region && waiting.place && waiting.place->key;
            });
            return;
        }
    }
    decode_and_deliver(next_, inline_picture_);
}

// The thread is moved out under the lock but joined outside it, so a concurrent submit is not
// blocked meanwhile and a second stop() finds nothing to join. Must not be called from the deliver
// callback, as a thread cannot join itself.
void FrameDecoder::stop() {
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(start_mutex_);
        stopped_ = true;
        ending = std::move(thread_);
    }
    slot_.close();
    if (ending.joinable()) ending.join();
}

void FrameDecoder::run() {
    if (hooks_.enter) hooks_.enter();
    Encoded e;
    DecodedFrame picture;  // reused: a same-sized picture decodes into the same buffer
    // The deadline only bounds each wait; the loop ends when stop() closes the slot.
    while (slot_.take_until(e, std::chrono::steady_clock::now() + std::chrono::seconds(60)) ||
           !slot_.closed()) {
        if (!e.jpeg.empty()) decode_and_deliver(e, picture);
        // Emptied so that a wait that times out is not mistaken for a new picture.
        e.jpeg.clear();
    }
    if (hooks_.leave) hooks_.leave();
}

void FrameDecoder::decode_and_deliver(const Encoded& e, DecodedFrame& out) {
    if (!decode_ || !decode_(e.jpeg, out)) return;
    if (out.width != e.width || out.height != e.height) return;  // not what was announced
    if (deliver_) deliver_(out, e.place);
}

}  // namespace kelu::client
