// Free mode: the joint drives let go so that the arm can be moved by hand.
// Leaving it, they hold again and the memory of the arm takes in where the hand
// left the arm, as the drives read it back (or, without a reading, forgets it).
#pragma once

#include <optional>

#include "core/arm/arm_constants.hpp"
#include "core/bus/drive_link.hpp"
#include "core/drive/arm_memory.hpp"

namespace velmora::core {

enum class FreeModeRequest { Enter, Leave, Neither };

// What free mode asks of whoever holds the arm, in the order it asks; a step
// that throws ends the call there. Leaving, it reads the arm back into its
// memory, or forgets it.
class FreeModeSteps : public ArmMemory {
public:
    virtual ~FreeModeSteps() = default;
    // The way onto the bus, asked once there is something to send; false, once
    // it has said why, when there is none.
    virtual bool reach_bus() = 0;
    // Which way the caller asked; asked only once no stop refuses the call.
    virtual FreeModeRequest request() = 0;
    virtual void set_free_mode(bool free) = 0;
    // Enables (true) or disables the six joint drives.
    virtual void enable(bool on) = 0;
};

// Refused during a stop (said); any request but entering and leaving does
// nothing, without a bus too; the others are refused without a bus. Entering
// sets the flag and lets the drives go, again when already free; leaving clears
// the flag, enables the drives and reads the arm back into its memory
// (forgotten, and that said, without a reading). False only when leaving found
// no reading, so that the caller can tell that the arm is not known.
bool set_free_mode(DriveLink& link, FreeModeSteps& steps);

// The joint angles read back for the memory of the arm: a reading that was
// never asked for says so, as it would otherwise pass in silence.
std::optional<JointValues> read_back_for_memory(DriveLink& link, Seconds timeout,
                                                const JointAddresses& addresses,
                                                const JointRatios& ratios);

// Free mode made from C++, with the arm's own addresses and ratios: the flag and
// the memory of the arm (motor degrees; empty once forgotten) are the caller's.
class NativeFreeMode final : public FreeModeSteps {
public:
    NativeFreeMode(DriveLink& link, FreeModeRequest request, bool& free_mode,
                   std::optional<JointValues>& last_degrees)
        : link_(link), request_(request), free_mode_(free_mode), last_degrees_(last_degrees) {}

    bool reach_bus() override { return true; }
    FreeModeRequest request() override { return request_; }
    void set_free_mode(bool free) override { free_mode_ = free; }
    void enable(bool on) override;
    bool remember_reading() override;
    void forget_position() override { last_degrees_.reset(); }

private:
    DriveLink& link_;
    FreeModeRequest request_;
    bool& free_mode_;
    std::optional<JointValues>& last_degrees_;
};

}  // namespace velmora::core
