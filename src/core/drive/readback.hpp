// Joint angle read-back: position queries to the six joint drives, replies
// turned into joint degrees.
#pragma once

#include <array>
#include <optional>

#include "core/arm/arm_constants.hpp"
#include "core/bus/drive_link.hpp"

namespace velmora::core {

// The read-back's own reply window, where its caller gives none.
inline constexpr Seconds kDefaultReadTimeout{0.05};

enum class ReadFailure { None, QueryNotSent, RepliesMissing };

struct AnglesReading {
    std::optional<JointValues> angles;
    ReadFailure failure = ReadFailure::None;
};

// Drains what is queued, queries all six drives (low priority), then collects
// replies for `timeout`; one more attempt after a drain when a reply is missing.
// No angles when a query was deferred or not accepted (said by nobody: the
// caller decides), or both attempts came back incomplete (then the loss is
// announced). A reply counts for the first joint at its address and is divided
// by that joint's ratio.
AnglesReading read_joint_angles(DriveLink& link, Seconds timeout, const JointAddresses& addresses,
                                const JointRatios& ratios);

// The angles of read_joint_angles alone.
std::optional<JointValues> read_motor_angles(DriveLink& link, Seconds timeout,
                                             const JointAddresses& addresses,
                                             const JointRatios& ratios);

// One drive at a time, one read each; missing readings stay empty.
AngleList read_motor_angles_old(DriveLink& link, const JointAddresses& addresses,
                                const JointRatios& ratios);

}  // namespace velmora::core
