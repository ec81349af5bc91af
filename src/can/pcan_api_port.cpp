/*
 * Adapts the core bus port to one PcanApi channel. Writes wrap a payload in an extended-identifier
 * frame and reads drop the adapter's timestamp. read_until alternates non-blocking reads with
 * waits on the adapter until a frame arrives or the deadline passes.
 */
#include "can/pcan_api_port.hpp"

#include <algorithm>

namespace velmora::can {

bool PcanApiPort::write(std::uint32_t id, const core::Payload& payload) {
    Frame frame;
    frame.id = id;
    frame.len = static_cast<std::uint8_t>(payload.size());
    frame.msgtype = kMessageExtended;
    // Bytes past the payload stay zero from Frame's value-initialised array.
    std::ranges::copy(payload.bytes(), frame.data.begin());
    return api_.write(channel_, frame) == kStatusOk;
}

std::optional<core::ReceivedFrame> PcanApiPort::read() {
    Frame frame;
    std::uint64_t timestamp_us = 0;
    if (api_.read(channel_, frame, timestamp_us) != kStatusOk) return std::nullopt;
    return core::ReceivedFrame{frame.id, frame.data, frame.len};
}

namespace {

// The adapter's clock counts microseconds; rounding up keeps a wait from ending early.
std::uint64_t deadline_in_micros(std::chrono::steady_clock::time_point deadline) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    if (ns <= 0) return 0;
    const auto us = static_cast<std::uint64_t>(ns) / 1000;
    // Example: 1,500 ns gives 1 µs with 500 ns left over, so 2 µs; 2,000 ns gives exactly 2 µs.
    return static_cast<std::uint64_t>(ns) % 1000 == 0 ? us : us + 1;
}

}  // namespace

std::optional<core::ReceivedFrame> PcanApiPort::read_until(
    std::chrono::steady_clock::time_point deadline) {
    const std::uint64_t deadline_us = deadline_in_micros(deadline);
    for (;;) {
        // Reading before checking the clock returns a frame already queued even when the deadline
        // is past; because a wait may end early, the loop reads again after each one, and a failed
        // wait ends the loop instead of spinning.
        if (auto frame = read()) return frame;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        if (api_.wait_for_frame(channel_, deadline_us) != kStatusOk) return std::nullopt;
    }
}

}  // namespace velmora::can
