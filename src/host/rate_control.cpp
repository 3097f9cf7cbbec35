#include "host/rate_control.h"

#include <algorithm>
#include <cmath>

namespace kelu::host {

namespace {
constexpr int kScaleSteps[] = {85, 70, 60, 50};
}  // namespace

RateController::RateController(const RateLimits& limits) { set_limits(limits); }

void RateController::set_limits(const RateLimits& limits) {
    limits_ = limits;
    limits_.ceiling_quality = std::clamp(limits_.ceiling_quality, 1, 100);
    limits_.floor_quality = std::clamp(limits_.floor_quality, 1, limits_.ceiling_quality);
    limits_.min_scale_pct = std::clamp(limits_.min_scale_pct, 10, 100);
    limits_.target_fps = std::max(1, limits_.target_fps);
    ladder_.clear();
    // Quality first, in steps of about a sixth, then the size at the floor quality.
    int q = limits_.ceiling_quality;
    while (q > limits_.floor_quality + 3) {
        ladder_.push_back({q, 100});
        q -= std::max(5, q / 6);
    }
    ladder_.push_back({limits_.floor_quality, 100});
    for (const int s : kScaleSteps) {
        if (s < limits_.min_scale_pct) break;
        ladder_.push_back({limits_.floor_quality, s});
    }
    level_ = 0;
    picture_bytes_ = 0;
    up_hold_ms_ = kUpHoldMs;
    last_was_sharp_ = true;
}

double RateController::size_factor(const RateChoice& c) {
    // The encoder scales its quantisers by 5000/q below 50 and by 200 - 2q above; the bytes of
    // a screen picture follow that scale to about the power -0.55, and its area.
    const int q = std::clamp(c.quality, 1, 100);
    const double scale = q < 50 ? 5000.0 / q : std::max(2.0, 200.0 - 2.0 * q);
    const double s = c.scale_pct / 100.0;
    return std::pow(scale, -0.55) * s * s;
}

void RateController::on_sent(std::int64_t now_ms, std::size_t bytes, std::uint8_t mark,
                             bool picture, bool sharp) {
    if (in_flight(now_ms) == 0) busy_since_ms_ = now_ms;
    sent_total_ += bytes;
    sent_through_[mark] = sent_total_;
    last_send_ms_ = now_ms;
    if (!picture) return;
    picture_bytes_ = picture_bytes_ <= 0 ? double(bytes) : picture_bytes_ * 0.75 + bytes * 0.25;
    last_sent_picture_ms_ = now_ms;
    last_was_sharp_ = sharp;
}

void RateController::on_report(std::int64_t now_ms, std::uint32_t bytes_received,
                               std::uint8_t newest, std::uint32_t arrival_rate) {
    if (arrival_rate != 0) {
        arrival_rate_ =
            arrival_rate_ <= 0 ? double(arrival_rate) : arrival_rate_ * 0.8 + arrival_rate * 0.2;
    }
    const bool was_busy = in_flight(now_ms) > 0;
    const std::uint32_t delta = bytes_received - last_received_;
    // A report older than the last one (datagrams overtake each other) tells nothing new.
    if (reported_ && (delta == 0 || delta > 0x80000000u)) {
        if (delta == 0) acked_through_ = std::max(acked_through_, sent_through_[newest]);
        return;
    }
    if (reported_ && was_busy) {
        const std::int64_t from = std::max(last_report_ms_, busy_since_ms_);
        if (now_ms > from) {
            samples_.emplace_back(now_ms - from, delta);
            sample_ms_ += now_ms - from;
            sample_bytes_ += delta;
            while (samples_.size() > 1 && sample_ms_ - samples_.front().first >= kRateWindowMs) {
                sample_ms_ -= samples_.front().first;
                sample_bytes_ -= samples_.front().second;
                samples_.pop_front();
            }
        }
    }
    reported_ = true;
    last_received_ = bytes_received;
    last_report_ms_ = now_ms;
    acked_through_ = std::max(acked_through_, std::min(sent_through_[newest], sent_total_));
    if (in_flight(now_ms) == 0) busy_since_ms_ = -1;
}

void RateController::forget_in_flight() {
    acked_through_ = sent_total_;
    busy_since_ms_ = -1;
}

std::uint64_t RateController::in_flight(std::int64_t now_ms) const {
    if (acked_through_ >= sent_total_) return 0;
    // Without word from the client for a while, what went out counts as arrived.
    const std::int64_t heard = std::max(last_report_ms_, last_send_ms_);
    if (now_ms - heard > kReportSilenceMs) return 0;
    return sent_total_ - acked_through_;
}

double RateController::link_rate() const {
    const double delivered = sample_ms_ < 50 || sample_bytes_ == 0
                                 ? 0
                                 : double(sample_bytes_) * 1000.0 / double(sample_ms_);
    return std::max(delivered, arrival_rate_);
}

bool RateController::may_send(std::int64_t now_ms) const {
    if (!limits_.adaptive) return true;
    const std::uint64_t on_way = in_flight(now_ms);
    if (on_way == 0) return true;
    const double rate = link_rate();
    if (rate <= 0) return false;  // one picture at a time until the link is known
    return double(on_way) <= rate * kInFlightMs / 1000.0;
}

RateChoice RateController::choice() const {
    if (!limits_.adaptive) return {limits_.ceiling_quality, 100};
    return ladder_[std::size_t(level_)];
}

bool RateController::sharpen_due(std::int64_t now_ms, std::int64_t changed_ms) const {
    return limits_.adaptive && !last_was_sharp_ && last_sent_picture_ms_ != 0 &&
           now_ms - std::max(changed_ms, last_sent_picture_ms_) >= kSharpenAfterMs;
}

void RateController::set_level(int level, std::int64_t now_ms) {
    level = std::clamp(level, 0, int(ladder_.size()) - 1);
    if (level == level_) return;
    // The smoothed size moves with the model until pictures at the new level are measured.
    if (picture_bytes_ > 0)
        picture_bytes_ *=
            size_factor(ladder_[std::size_t(level)]) / size_factor(ladder_[std::size_t(level_)]);
    if (level > level_) {
        // Down soon after going up: that step did not hold, wait longer before the next one.
        if (last_up_ms_ >= 0 && now_ms - last_up_ms_ < up_hold_ms_ * 2)
            up_hold_ms_ = std::min(up_hold_ms_ * 2, kMaxUpHoldMs);
    } else {
        last_up_ms_ = now_ms;
    }
    level_ = level;
    changed_level_ms_ = now_ms;
}

void RateController::on_held(std::int64_t now_ms, std::int64_t waited_ms) {
    if (waited_ms <= 0) return;
    waits_.emplace_back(now_ms, waited_ms);
    waited_ms_ += waited_ms;
}

void RateController::on_wanted(std::int64_t now_ms) {
    if (!limits_.adaptive) return;
    while (!waits_.empty() && now_ms - waits_.front().first > kRateWindowMs) {
        waited_ms_ -= waits_.front().second;
        waits_.pop_front();
    }
    const double rate = link_rate();
    if (rate <= 0 || picture_bytes_ <= 0) return;
    const double fps_here = rate / picture_bytes_;
    const double target = limits_.target_fps;
    const bool held_lately = waited_ms_ >= kHeldShare * kRateWindowMs;
    if (held_lately && fps_here < target * kDownShare && now_ms - changed_level_ms_ >= kDownGapMs) {
        // Far below the target: two steps at once.
        set_level(level_ + (fps_here < target * 0.5 ? 2 : 1), now_ms);
        return;
    }
    if (level_ == 0 || now_ms - changed_level_ms_ < up_hold_ms_) return;
    const double above = picture_bytes_ * size_factor(ladder_[std::size_t(level_ - 1)]) /
                         size_factor(ladder_[std::size_t(level_)]);
    if (rate / above >= target * kUpMargin) set_level(level_ - 1, now_ms);
    // Long calm: the hesitation wears off.
    if (now_ms - changed_level_ms_ > 4 * kMaxUpHoldMs) up_hold_ms_ = kUpHoldMs;
}

}  // namespace kelu::host
