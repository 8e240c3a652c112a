#pragma once

#include <QString>

#include <chrono>

namespace kelpbox {

// "1:15" under an hour, "1:02:05" from one hour.
QString formatPlaybackTime(std::chrono::milliseconds time);

} // namespace kelpbox
