// The frame: the window repaints a view that follows the port at most once a frame, and the port
// takes a fast stream in runs of about a frame between two turns of the event loop, so both keep
// to the same beat.
#pragma once

#include <chrono>

namespace nodeterm {

inline constexpr std::chrono::milliseconds kFramePeriod{16};  // about 60 frames a second

}  // namespace nodeterm
