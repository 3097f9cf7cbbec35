// Sizes, speeds and times as a person reads them in the file windows: "1.2 GB", "4.2 MB/s",
// "2 min 10 s". Portable.
#pragma once

#include <cstdint>
#include <string>

namespace kelu::files {

// "0 bytes", "1 byte", "999 bytes", "1.0 KB" … "1.2 GB", "12.5 TB"; units of 1024, one decimal
// below 100 and whole numbers from there ("512 KB").
std::string format_size(std::uint64_t bytes);

// format_size of the rate and "/s"; empty for a rate that is not positive or not finite.
std::string format_speed(double bytes_per_second);

// "8 s", "2 min 10 s", "1 h 5 min", "3 d 4 h"; seconds are rounded up, so an almost-done
// transfer shows "1 s", not "0 s". Empty for a negative or non-finite time.
std::string format_time_left(double seconds);

// Whole percent of `done` in `size`, 0 … 100, rounded down; 0 for an empty size (a finished
// entry is shown complete by its state, not by its bytes).
int percent_of(std::uint64_t done, std::uint64_t size);

}  // namespace kelu::files
