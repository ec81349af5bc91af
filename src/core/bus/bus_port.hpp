// The controller's one way onto the CAN bus. Implementations decide how a frame
// reaches the adapter (straight to a native channel, or through a scripting
// wrapper object); the controller's algorithms only see this interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/protocol/drive_protocol.hpp"

namespace velmora::core {

// Asks `read` again until it gives a frame or `deadline` has passed: how a
// reader that cannot wait on its adapter waits for the next frame.
template <class Read>
std::optional<ReceivedFrame> read_polling(Read&& read,
                                          std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (auto frame = read()) return frame;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    }
}

class BusPort {
public:
    virtual ~BusPort() = default;
    // Queue one extended-identifier frame; true when the adapter accepted it.
    virtual bool write(std::uint32_t id, const Payload& payload) = 0;
    // Take one received frame if one is waiting; never blocks.
    virtual std::optional<ReceivedFrame> read() = 0;
    // The next received frame, waiting for it until `deadline`; nothing once the deadline has
    // passed or when no frame can come. Ports that cannot wait on their adapter poll read().
    virtual std::optional<ReceivedFrame> read_until(
        std::chrono::steady_clock::time_point deadline) {
        return read_polling([this] { return read(); }, deadline);
    }
};

}  // namespace velmora::core
