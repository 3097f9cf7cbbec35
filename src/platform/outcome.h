// The outcome of a step that either succeeds or fails with a reason worth telling a person:
// success, or the failure (what failed and why) carried up to where someone can be told.
#pragma once

#include <optional>
#include <utility>

namespace kelu::platform {

template <class Failure>
class Outcome {
public:
    Outcome() = default;  // succeeded
    Outcome(Failure failure) : failure_(std::move(failure)) {}

    explicit operator bool() const { return !failure_; }
    const std::optional<Failure>& failure() const { return failure_; }

private:
    std::optional<Failure> failure_;
};

}  // namespace kelu::platform
