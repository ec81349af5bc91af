// Emergency stop and drive enable, sent to the six joint drives (never the gripper).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/arm/arm_constants.hpp"
#include "core/bus/drive_link.hpp"
#include "core/drive/readback.hpp"

namespace velmora::core {

// Drives are given 10 ms between these frames, the last one included.
inline constexpr Seconds kSafetyFrameSpacing{0.01};
// The reply window of the read-back that follows a stop's release.
inline constexpr Seconds kReleaseReadTimeout{0.05};

// Sends the immediate stop to every drive, even past one whose frame could not
// be written (an error from the adapter is raised after the last drive). Gives
// the addresses of the drives that did not get it.
std::vector<std::uint32_t> emergency_stop(DriveLink& link, std::uint8_t sync_flag,
                                          const JointAddresses& addresses);

// The stop's hold, before its frames: the flag is set before anything is said
// or sent, so every other command is refused from that moment, and every drive
// start, step or streamed point planned before is cancelled for good. Returns
// once every frame that was already past the gate has gone out.
void hold_for_emergency_stop(DriveLink& link);

// Raises the stop: its hold, then its frames, which so follow every frame that
// was already past the gate. Gives the drives not reached.
std::vector<std::uint32_t> raise_emergency_stop(DriveLink& link, const JointAddresses& addresses);

// Says which drives the stop's frame did not reach (their addresses in hex); nothing when
// it reached them all.
void announce_undelivered_stop(MessageSink& sink, const std::vector<std::uint32_t>& missed);

// Lifts the stop's hold: commands pass again.
void lift_emergency_stop(DriveLink& link);

// Releases the stop and reads the joint angles back (position queries only),
// since the arm is wherever the stop left it; nothing when the reading failed.
std::optional<JointValues> release_emergency_stop(DriveLink& link, const JointAddresses& addresses,
                                                  const JointRatios& ratios);

// While the stop holds, every command but the stop's own is refused: says so
// (the emergency block message) and gives true; false when the command may go.
bool refused_during_stop(DriveLink& link);

void enable_motors(DriveLink& link, bool enable, const JointAddresses& addresses);

}  // namespace velmora::core
