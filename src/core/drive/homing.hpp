// Homing: each joint drive runs its own homing routine; the controller starts
// it and polls the drive's homing status.
#pragma once

#include <cstdint>
#include <optional>

#include "core/arm/arm_constants.hpp"
#include "core/bus/drive_link.hpp"

namespace velmora::core {

inline constexpr std::uint8_t kSequentialHomeMode = 2;
// How long one joint may take to report "finished" in sequential homing: a real
// joint homes within seconds; this also covers a slow collision search.
inline constexpr Seconds kHomingTimeLimit{60.0};

// Refused (announced, nothing sent) during an emergency stop, and inside a
// call that a stop has ended (sequential homing). True when the command went out.
bool trigger_home(DriveLink& link, std::uint32_t address, std::uint8_t home_mode,
                  std::uint8_t sync_flag);

// True only when a homing status reply of this drive carried "finished".
bool check_home_status(DriveLink& link, std::uint32_t address);

// The two steps of homing one joint, which a host may replace with its own.
class HomingSteps {
public:
    virtual ~HomingSteps() = default;
    // The way onto the bus, asked once the call was not refused by a stop; false,
    // once it has said why, when there is none.
    virtual bool reach_bus() { return true; }
    // Sends the homing command (mode `home_mode`, not synchronised); false when
    // it was not sent.
    virtual bool trigger(std::uint32_t address, std::uint8_t home_mode) = 0;
    // One status poll: whether the drive has finished homing, or nothing when
    // its query was not sent.
    virtual std::optional<bool> poll(std::uint32_t address) = 0;
};

// The controller's own steps.
class LinkHomingSteps final : public HomingSteps {
public:
    explicit LinkHomingSteps(DriveLink& link) : link_(link) {}
    bool trigger(std::uint32_t address, std::uint8_t home_mode) override;
    std::optional<bool> poll(std::uint32_t address) override;

private:
    DriveLink& link_;
};

// Homes joints 1..6 one after another, through `steps`. Nothing when refused
// by an emergency stop; false without a bus, when a joint has not finished within
// `joint_limit`, or at once when a homing command or status query of a joint
// could not be sent, or when an emergency stop raised during the call ended it
// (nothing of the call reaches the bus after that stop, its release included).
// Each false says why.
std::optional<bool> sequential_home_all(DriveLink& link, Seconds joint_limit,
                                        const JointAddresses& addresses, HomingSteps& steps);
// The same through the controller's own steps.
std::optional<bool> sequential_home_all(DriveLink& link, Seconds joint_limit,
                                        const JointAddresses& addresses);

}  // namespace velmora::core
