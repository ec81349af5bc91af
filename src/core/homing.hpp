// Homing: each joint drive runs its own homing routine; the controller starts
// it and polls the drive's homing status.
#pragma once

#include <cstdint>
#include <optional>

#include "drive_link.hpp"

namespace velmora::core {

inline constexpr std::uint8_t kSequentialHomeMode = 2;
// How long one joint may take to report "finished" in sequential homing: a real
// joint homes within seconds; this also covers a slow collision search.
inline constexpr Seconds kHomingTimeLimit{60.0};

// Refused (announced, nothing sent) during an emergency stop. True when the
// command went out.
bool trigger_home(DriveLink& link, std::uint32_t address, std::uint8_t home_mode,
                  std::uint8_t sync_flag);

// True only when a homing status reply of this drive carried "finished".
bool check_home_status(DriveLink& link, std::uint32_t address);

// Homes joints 1..6 one after another. Nothing when refused by an emergency
// stop; false when a joint has not finished within `joint_limit`, or at once
// when a homing command or status query of a joint could not be sent.
std::optional<bool> sequential_home_all(DriveLink& link, Seconds joint_limit);

}  // namespace velmora::core
