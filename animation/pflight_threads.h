// Private to animation/: the pass driver of the CPU flight renderer. Worker
// 0 runs on the calling thread, workers 1..count-1 on threads started for
// the pass and joined before it returns. A thread that cannot be started
// does not fail the frame: its worker runs on the calling thread instead,
// into the same buffer, so the picture does not change.
#pragma once

#include "animation/flight_scene.h"

#include <functional>
#include <string>
#include <thread>

namespace qve::flightthreads {

using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// Starts std::thread.
std::thread startThread(std::function<void()> body);

// Runs work(0) .. work(count - 1); returns how many ran on threads of
// their own.
int runWorkers(int count, const std::function<void(int)>& work, const ThreadStarter& start);

// renderFlightFrame with the thread starter of the test that calls it.
bool renderFlightFrameWith(const FlightScene& scene, const Camera3D& camera, const FlightRenderSettings& settings,
                           Image& out, const ThreadStarter& start, std::string* error = nullptr);

} // namespace qve::flightthreads
