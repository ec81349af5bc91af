/*
 * Switches the joint drives between holding and letting go, and reads the arm back after free mode
 * ends. set_free_mode asks the steps in a fixed order: the stop check, the request, the bus, then
 * the flag and the drive enable. NativeFreeMode carries out those steps over the drive link and
 * writes the caller's flag and the memory of the arm in motor degrees.
 */
#include "core/drive/free_mode.hpp"

#include "core/arm/motion_units.hpp"
#include "core/drive/readback.hpp"
#include "core/drive/safety_commands.hpp"
#include "core/messages/system_texts.hpp"

namespace velmora::core {

bool set_free_mode(DriveLink& link, FreeModeSteps& steps) {
    // Asked for now: the drives' enable or disable frames go by this call's
    // ticket, whichever way (the host's enable_motors included) they are sent.
    const FrameGate::CallScope call(link.gate());
    // A refusal during a stop still returns true, since false is kept for a leave without a
    // reading.
    if (refused_during_stop(link)) return true;
    const FreeModeRequest request = steps.request();
    // Neither entering nor leaving asks nothing of the bus.
    if (request == FreeModeRequest::Neither || !steps.reach_bus()) return true;
    switch (request) {
        case FreeModeRequest::Enter:
            steps.set_free_mode(true);
            steps.enable(false);
            return true;
        case FreeModeRequest::Leave:
            steps.set_free_mode(false);
            steps.enable(true);
            return read_back_or_forget(link.sink(), steps);
        case FreeModeRequest::Neither:
            return true;
    }
    return true;
}

std::optional<JointValues> read_back_for_memory(DriveLink& link, Seconds timeout,
                                                const JointAddresses& addresses,
                                                const JointRatios& ratios) {
    AnglesReading reading = read_joint_angles(link, timeout, addresses, ratios);
    // Other reading failures pass in silence: the caller sees only empty angles.
    if (reading.failure == ReadFailure::QueryNotSent) say(link.sink(), Text::kReadingNotTaken);
    return reading.angles;
}

void NativeFreeMode::enable(bool on) { enable_motors(link_, on, kMotorAddress); }

bool NativeFreeMode::remember_reading() {
    const auto angles =
        read_back_for_memory(link_, kDefaultReadTimeout, kMotorAddress, kJointRatios);
    if (!angles) return false;
    // Stored in motor degrees, the unit the memory of the arm keeps.
    last_degrees_ = joint_to_motor_degrees(*angles, kJointRatios);
    return true;
}

}  // namespace velmora::core
