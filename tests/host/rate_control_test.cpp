// The rate controller against simulated links: a host whose screen changes all the time sends
// pictures whenever the controller lets it, a link carries them at a rate that follows a trace,
// and a client reports what arrived, as the real ones do (a report per picture, and every 20 ms
// while bytes arrive, 10 ms on the way back). Picture sizes follow a size law of their own
// (not the controller's model), with some jitter.
#include "host/rate_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <random>
#include <string>

namespace kelu::host {
namespace {

constexpr std::int64_t kStepMs = 2;
constexpr std::int64_t kEncodeMs = 33;  // the host cannot make pictures faster than this

// Bytes per second of the link at time t (ms).
using Trace = std::function<double(std::int64_t)>;

double mbit(double m) { return m * 1e6 / 8; }

struct Outcome {
    double fps = 0;             // pictures delivered per second over the measured span
    double quality = 0;         // mean quality of those pictures
    double scale = 0;           // mean scale of those pictures
    int level_changes = 0;      // changes of the controller's level over the measured span
    double worst_delay_ms = 0;  // longest time from send to the picture's last byte arriving
};

struct Sent {
    std::int64_t at;
    double remaining;
    std::uint8_t mark;
    RateChoice choice;
};

// Runs `total_ms`, measuring from `measure_from_ms`.
// `report_delay_ms`: what reports take back, a slow client's processing included.
Outcome simulate(const Trace& rate, std::int64_t total_ms, std::int64_t measure_from_ms,
                 RateLimits limits = {}, std::int64_t report_delay_ms = 10) {
    RateController c(limits);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(0.85, 1.15);
    std::deque<Sent> link;
    struct Report {
        std::int64_t at;
        std::uint32_t bytes;
        std::uint8_t mark;
        std::uint32_t arrival;
    };
    std::deque<Report> reports;
    std::int64_t picture_started = -1;  // when the picture arriving now began to arrive
    double picture_bytes = 0, arrival = 0;
    double delivered = 0;
    std::uint32_t reported = 0;
    std::int64_t last_report = 0, last_encode = -kEncodeMs;
    std::uint8_t mark = 0, newest = 0;
    Outcome out;
    int pictures = 0, level = c.level();
    for (std::int64_t now = 0; now < total_ms; now += kStepMs) {
        // The link carries its queue in order.
        double budget = rate(now) * kStepMs / 1000.0;
        bool completed = false;
        while (budget > 0 && !link.empty()) {
            Sent& s = link.front();
            const double n = std::min(budget, s.remaining);
            if (picture_started < 0) picture_started = now;
            s.remaining -= n;
            budget -= n;
            delivered += n;
            picture_bytes += n;
            newest = s.mark;
            if (s.remaining <= 0) {
                completed = true;
                // The client sees how fast the picture's bytes came, first to last.
                if (now > picture_started)
                    arrival = picture_bytes * 1000.0 / (now - picture_started);
                picture_started = -1;
                picture_bytes = 0;
                if (now >= measure_from_ms) {
                    ++pictures;
                    out.quality += s.choice.quality;
                    out.scale += s.choice.scale_pct;
                    out.worst_delay_ms = std::max(out.worst_delay_ms, double(now - s.at));
                }
                link.pop_front();
            }
        }
        const auto got = static_cast<std::uint32_t>(delivered);
        if (got != reported && (completed || now - last_report >= 20)) {
            reports.push_back({now + report_delay_ms, got, newest, std::uint32_t(arrival)});
            reported = got;
            last_report = now;
        }
        while (!reports.empty() && reports.front().at <= now) {
            c.on_report(now, reports.front().bytes, reports.front().mark, reports.front().arrival);
            reports.pop_front();
        }
        // The screen always changes: a picture is wanted whenever the encoder is free, and
        // waits while the link has no room.
        if (now - last_encode >= kEncodeMs) {
            const bool go = c.may_send(now);
            if (!go) c.on_held(now, kStepMs);
            if (go) {
                const RateChoice ch = c.choice();
                const double s = ch.scale_pct / 100.0;
                const double bytes =
                    60000.0 * std::pow(ch.quality / 62.0, 0.9) * s * s * jitter(random);
                ++mark;
                link.push_back({now, bytes, mark, ch});
                c.on_sent(now, static_cast<std::size_t>(bytes), mark, true, false);
                last_encode = now;
                c.on_wanted(now);
            }
        }
        if (c.level() != level) {
            if (now >= measure_from_ms) ++out.level_changes;
            level = c.level();
        }
    }
    const double span = (total_ms - measure_from_ms) / 1000.0;
    out.fps = pictures / span;
    if (pictures > 0) {
        out.quality /= pictures;
        out.scale /= pictures;
    }
    return out;
}

struct Case {
    std::string name;
    Trace rate;
    std::int64_t total_ms;
    std::int64_t measure_from_ms;
    double min_fps;
    double min_quality, max_quality;
    double min_scale, max_scale;
    int max_level_changes;
};

TEST(RateControl, LinkTraces) {
    std::mt19937 noise_random(11);
    std::vector<double> noise(400);
    for (double& n : noise) n = std::uniform_real_distribution<double>(0.75, 1.25)(noise_random);
    const std::vector<Case> cases = {
        // 2 Mbit/s: quality at the floor and a smaller picture, still a moving picture.
        {"steady thin", [](std::int64_t) { return mbit(2); }, 20000, 10000, 12, 30, 30, 50, 90, 1},
        // Plenty: the ceiling, as fast as the host makes pictures.
        {"steady fat", [](std::int64_t) { return mbit(100); }, 10000, 2000, 28, 62, 62, 100, 100,
         0},
        // 6 Mbit/s: quality gives way before the frame rate does, the size stays.
        {"steady middle", [](std::int64_t) { return mbit(6); }, 20000, 10000, 18, 30, 50, 100, 100,
         1},
        // Fat, then 2 Mbit/s: it comes down and keeps moving.
        {"drop", [](std::int64_t t) { return t < 6000 ? mbit(100) : mbit(2); }, 20000, 12000, 12,
         30, 30, 50, 90, 1},
        // 2 Mbit/s, then fat: back to the ceiling.
        {"recovery", [](std::int64_t t) { return t < 8000 ? mbit(2) : mbit(100); }, 30000, 24000,
         28, 62, 62, 100, 100, 0},
        // 6 Mbit/s give or take a quarter every 100 ms: it settles and does not swing.
        {"noise", [&noise](std::int64_t t) { return mbit(6) * noise[std::size_t(t / 100) % 400]; },
         40000, 15000, 15, 30, 50, 85, 100, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Outcome o = simulate(k.rate, k.total_ms, k.measure_from_ms);
        SCOPED_TRACE(::testing::Message()
                     << "fps " << o.fps << ", quality " << o.quality << ", scale " << o.scale
                     << ", level changes " << o.level_changes << ", worst delay "
                     << o.worst_delay_ms << " ms");
        if (std::getenv("RC_SHOW"))
            std::printf("%s: fps %.1f q %.1f s %.1f changes %d delay %.0f\n", k.name.c_str(), o.fps,
                        o.quality, o.scale, o.level_changes, o.worst_delay_ms);
        EXPECT_GE(o.fps, k.min_fps);
        EXPECT_GE(o.quality, k.min_quality);
        EXPECT_LE(o.quality, k.max_quality);
        EXPECT_GE(o.scale, k.min_scale);
        EXPECT_LE(o.scale, k.max_scale);
        EXPECT_LE(o.level_changes, k.max_level_changes);
        // At most one picture beyond ~100 ms of the link's carriage is ever on its way.
        EXPECT_LT(o.worst_delay_ms, 450) << "fps " << o.fps;
    }
}

// A fat link to a client whose reports come late (it is busy): the link is not the limit, and
// the pictures stay at the ceiling.
TEST(RateControl, ASlowClientOnAFatLinkKeepsTheCeiling) {
    const Outcome o = simulate([](std::int64_t) { return mbit(100); }, 10000, 2000, {}, 80);
    EXPECT_EQ(o.quality, 62);
    EXPECT_EQ(o.scale, 100);
    EXPECT_GE(o.fps, 25);
}

TEST(RateControl, WithoutAdaptationTheCeilingAlwaysGoes) {
    RateLimits limits;
    limits.adaptive = false;
    limits.ceiling_quality = 80;
    const Outcome o = simulate([](std::int64_t) { return mbit(2); }, 5000, 1000, limits);
    EXPECT_EQ(o.quality, 80);
    EXPECT_EQ(o.scale, 100);
}

TEST(RateControl, LadderStepsQualityThenSizeWithinTheLimits) {
    RateController c({62, 30, 50, 20, true});
    const auto& ladder = c.ladder();
    ASSERT_GE(ladder.size(), 5u);
    EXPECT_EQ(ladder.front(), (RateChoice{62, 100}));
    EXPECT_EQ(ladder.back(), (RateChoice{30, 50}));
    for (std::size_t i = 1; i < ladder.size(); ++i) {
        EXPECT_LT(RateController::size_factor(ladder[i]),
                  RateController::size_factor(ladder[i - 1]));
        // Quality reaches its floor before the picture shrinks.
        if (ladder[i].scale_pct < 100) {
            EXPECT_EQ(ladder[i - 1].quality, 30);
        }
    }
    // A ceiling below the floor: one quality, the ceiling.
    RateController low({20, 30, 50, 20, true});
    EXPECT_EQ(low.ladder().front(), (RateChoice{20, 100}));
    for (const RateChoice& r : low.ladder()) EXPECT_EQ(r.quality, 20);
}

TEST(RateControl, StillAfterADegradedPictureOneSharpOneIsDue) {
    RateController c;
    c.on_sent(1000, 5000, 1, true, false);
    EXPECT_FALSE(c.sharpen_due(1100, 1000));  // not still long enough
    EXPECT_TRUE(c.sharpen_due(1000 + RateController::kSharpenAfterMs, 1000));
    EXPECT_FALSE(c.sharpen_due(2000, 1900));  // changed again lately
    c.on_sent(2300, 9000, 2, true, true);
    EXPECT_FALSE(c.sharpen_due(5000, 1000));  // the sharp one went out
}

TEST(RateControl, SilentClientDoesNotHoldPicturesBackForEver) {
    RateController c;
    c.on_sent(0, 50000, 1, true, true);
    EXPECT_FALSE(c.may_send(10));  // one picture at a time while the link is unknown
    EXPECT_TRUE(c.may_send(RateController::kReportSilenceMs + 1));
    c.on_report(1200, 50000, 1);
    EXPECT_EQ(c.in_flight(1200), 0u);
    EXPECT_TRUE(c.may_send(1200));
}

}  // namespace
}  // namespace kelu::host
