// Free mode: the joint drives let go so that the arm can be moved by hand.
// Leaving it, they hold again and the memory of the arm takes in where the hand
// left the arm, as the drives read it back.
#pragma once

#include <optional>

#include "core/arm/arm_constants.hpp"
#include "core/bus/drive_link.hpp"

namespace velmora::core {

enum class FreeModeRequest { Enter, Leave, Neither };

// What free mode asks of whoever holds the arm, in the order it asks; a step
// that throws ends the call there.
class FreeModeSteps {
public:
    virtual ~FreeModeSteps() = default;
    // The way onto the bus; false, once it has said why, when there is none.
    virtual bool reach_bus() = 0;
    // Which way the caller asked; asked only once the call may go on.
    virtual FreeModeRequest request() = 0;
    virtual void set_free_mode(bool free) = 0;
    // Enables (true) or disables the six joint drives.
    virtual void enable(bool on) = 0;
    // Reads the joint angles back into the memory of the arm; false when there
    // was no reading (the memory keeps what it held).
    virtual bool remember_reading() = 0;
};

// Refused during a stop (said) and without a bus; entering sets the flag and
// lets the drives go, again when already free; leaving clears the flag, enables
// the drives and remembers a reading; any other request does nothing.
void set_free_mode(DriveLink& link, FreeModeSteps& steps);

// The joint angles read back for the memory of the arm: a reading that was
// never asked for says so, as it would otherwise pass in silence.
std::optional<JointValues> read_back_for_memory(DriveLink& link, Seconds timeout,
                                                const JointAddresses& addresses,
                                                const JointRatios& ratios);

// Free mode made from C++, with the arm's own addresses and ratios: the flag and
// the memory of the arm (motor degrees) are the caller's.
class NativeFreeMode final : public FreeModeSteps {
public:
    NativeFreeMode(DriveLink& link, FreeModeRequest request, bool& free_mode,
                   JointValues& last_degrees)
        : link_(link), request_(request), free_mode_(free_mode), last_degrees_(last_degrees) {}

    bool reach_bus() override { return true; }
    FreeModeRequest request() override { return request_; }
    void set_free_mode(bool free) override { free_mode_ = free; }
    void enable(bool on) override;
    bool remember_reading() override;

private:
    DriveLink& link_;
    FreeModeRequest request_;
    bool& free_mode_;
    JointValues& last_degrees_;
};

}  // namespace velmora::core
