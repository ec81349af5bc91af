// Read-out of a joint drive's homing (zero) parameters.
#pragma once

#include <cstdint>
#include <optional>

#include "core/bus/drive_link.hpp"
#include "core/protocol/drive_replies.hpp"

namespace velmora::core {

// Queries the drive at `address` and collects its three reply frames; frames
// of other nodes or commands are dropped. Nothing when fewer than three came.
std::optional<ZeroParameters> read_zero_parameters(DriveLink& link, std::uint32_t address);

// One catalogue line per field, in the drive's field order.
void announce_zero_parameters(MessageSink& sink, const ZeroParameters& parameters);

}  // namespace velmora::core
