// Following the link: from what the client reports it received, the host learns what the link
// carries and how much is still on its way, and chooses the JPEG quality and picture scale that
// keep a moving picture (a target frame rate) within it. Quality steps down first (to a floor),
// then the picture shrinks (to half its width); with room again it steps back up, more and more
// hesitantly after each step that did not hold, so that it does not swing. A new picture goes
// out only while no more than ~100 ms of the link's carriage is on its way, so input and the
// newest picture never queue behind old pictures. Pure arithmetic on the values given: no
// clock, no thread; the host calls it under its frame lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace kelu::host {

struct RateLimits {
    int ceiling_quality = 62;  // the preset's (or viewer's) quality: never exceeded
    int floor_quality = 30;    // quality does not go below this (nor above the ceiling)
    int min_scale_pct = 50;    // the picture shrinks to this share of its width at most
    int target_fps = 20;       // pictures per second kept while the screen keeps changing
    bool adaptive = true;      // false: always the ceiling, no holding back
    bool operator==(const RateLimits&) const = default;
};

struct RateChoice {
    int quality = 62;
    int scale_pct = 100;
    bool operator==(const RateChoice&) const = default;
};

class RateController {
public:
    // What may be on its way beyond the link's carriage, and a report gap after which what
    // was sent counts as arrived (reports lost, or a client that stopped reporting).
    static constexpr std::int64_t kInFlightMs = 100;
    static constexpr std::int64_t kReportSilenceMs = 1000;
    // Delivery is averaged over this much time with something on its way.
    static constexpr std::int64_t kRateWindowMs = 1000;
    // Pauses between decisions: down soon, up only after the level held for a while.
    static constexpr std::int64_t kDownGapMs = 300;
    static constexpr std::int64_t kUpHoldMs = 1500;
    static constexpr std::int64_t kMaxUpHoldMs = 12000;
    // A step up is taken when the level above would still carry this much more than the
    // target; a step down when the present one carries less than kDownShare of it.
    static constexpr double kUpMargin = 1.3;
    static constexpr double kDownShare = 0.85;
    // Share of the last kRateWindowMs that pictures waited for the link, above which the link
    // counts as the limit.
    static constexpr double kHeldShare = 0.2;
    // Still this long after a picture below the ceiling: one sharp picture is due.
    static constexpr std::int64_t kSharpenAfterMs = 300;

    explicit RateController(const RateLimits& limits = {});

    // New limits (a viewer's settings): the ladder is rebuilt and the choice starts at the top.
    void set_limits(const RateLimits& limits);
    const RateLimits& limits() const { return limits_; }

    // Picture bytes went out at `now_ms` under `mark` (the LAN frame number, or the stream
    // frame count mod 256, as the client reports it back). `picture`: a new picture (not a
    // copy or a repair); `sharp`: sent at the ceiling, full size.
    void on_sent(std::int64_t now_ms, std::size_t bytes, std::uint8_t mark, bool picture,
                 bool sharp);
    // The client's report: picture bytes received this session (mod 2^32), the newest mark and
    // the rate at which the recent pictures' bytes arrived (0: not known).
    void on_report(std::int64_t now_ms, std::uint32_t bytes_received, std::uint8_t newest,
                   std::uint32_t arrival_rate = 0);
    // The link was reset (a new relay stream): nothing is on its way any more.
    void forget_in_flight();

    // A new picture may go out now (always without adaptation).
    bool may_send(std::int64_t now_ms) const;
    // A changed screen waited `waited_ms` (up to `now_ms`) for room on the link. Only a link
    // that keeps pictures waiting for a good share of the time is taken to be the limit: a
    // slow sender or receiver (its processor) is not one that smaller pictures would help.
    void on_held(std::int64_t now_ms, std::int64_t waited_ms);
    // The screen changed and a picture went out at `now_ms`. Decisions about the level are
    // taken here.
    void on_wanted(std::int64_t now_ms);
    // Quality and scale for the next picture.
    RateChoice choice() const;
    // The screen stood still since `changed_ms` and the last picture was below the ceiling:
    // a sharp one is due (once; on_sent with `sharp` settles it).
    bool sharpen_due(std::int64_t now_ms, std::int64_t changed_ms) const;

    // What the link carries, bytes per second; 0 unknown: the larger of what it delivered while
    // something was on its way (slowed by the time reports take) and the rate at which the
    // client saw pictures arrive.
    double link_rate() const;
    std::uint64_t in_flight(std::int64_t now_ms) const;
    int level() const { return level_; }
    const std::vector<RateChoice>& ladder() const { return ladder_; }

    // Relative size of a picture at quality q and scale s (percent), for predictions.
    static double size_factor(const RateChoice& c);

private:
    void set_level(int level, std::int64_t now_ms);

    RateLimits limits_;
    std::vector<RateChoice> ladder_;  // index 0: the ceiling
    int level_ = 0;

    // Bytes sent in all, and the total after the last send under each mark.
    std::uint64_t sent_total_ = 0;
    std::array<std::uint64_t, 256> sent_through_{};
    std::uint64_t acked_through_ = 0;  // sent_total_ as far as the client saw it
    std::int64_t last_send_ms_ = 0;
    std::int64_t busy_since_ms_ = -1;  // something on its way since; -1: nothing
    // Reports: the last one's count and time, and delivery samples (ms, bytes) while busy.
    bool reported_ = false;
    std::uint32_t last_received_ = 0;
    std::int64_t last_report_ms_ = 0;
    std::deque<std::pair<std::int64_t, std::uint64_t>> samples_;
    std::int64_t sample_ms_ = 0;
    std::uint64_t sample_bytes_ = 0;
    double arrival_rate_ = 0;  // smoothed from the reports

    // Pictures: their smoothed size at the present level, and when one was last held back.
    double picture_bytes_ = 0;
    std::deque<std::pair<std::int64_t, std::int64_t>> waits_;  // (when, how long) waited
    std::int64_t waited_ms_ = 0;                               // their sum
    std::int64_t changed_level_ms_ = 0;
    std::int64_t up_hold_ms_ = kUpHoldMs;
    std::int64_t last_up_ms_ = -1;
    std::int64_t last_sent_picture_ms_ = 0;
    bool last_was_sharp_ = true;
};

}  // namespace kelu::host
