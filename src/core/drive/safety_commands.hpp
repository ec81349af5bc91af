// Emergency stop and drive enable, sent to the six joint drives (never the gripper).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/arm/arm_constants.hpp"
#include "core/bus/drive_link.hpp"
#include "core/drive/arm_memory.hpp"

namespace velmora::core {

// Sends the immediate stop to every drive, even past one whose frame could not
// be written, then once more to each drive whose frame was refused or raised.
// Gives the addresses of the drives that still did not get it; the first error
// the adapter raised is raised after that.
std::vector<std::uint32_t> emergency_stop(DriveLink& link, std::uint8_t sync_flag,
                                          const JointAddresses& addresses);

// The stop's hold, before its frames: the flag is set before anything is said
// or sent, so every other command is refused from that moment, and every drive
// start, step or streamed point planned before is cancelled for good. Returns
// once every frame that was already past the gate has gone out.
void hold_for_emergency_stop(DriveLink& link);

// Says which drives the stop's frame did not reach (their addresses in hex); nothing when
// it reached them all.
void announce_undelivered_stop(MessageSink& sink, const std::vector<std::uint32_t>& missed);

// Lifts the stop's hold: commands pass again.
void lift_emergency_stop(DriveLink& link);

// What the stop asks of the host that holds the arm, in the order it asks. After
// a release it reads the arm back into its memory (the arm is wherever the stop
// left it), or forgets it.
class StopHost : public ArmMemory {
public:
    virtual ~StopHost() = default;
    // Readies the way onto the bus; false, once it has said why, when there is none.
    virtual bool reach_bus() = 0;
    // Stops the drives the host's own way where it has one: true when it did.
    virtual bool host_stop() = 0;
    virtual JointAddresses addresses() = 0;
    // Runs the stop's waits: a host whose code runs under a lock of its own
    // lets go of it meanwhile, as the writes waited for may need it.
    virtual void blocking(const std::function<void()>& work) { work(); }
};

// Raises the stop (`active`) or releases it. Raising: the hold, then (where
// there is a bus) the host's own stop or the stop frames to every drive, and
// which drives they missed. Releasing: the hold is lifted and the angles read
// back; without a reading, the memory of the arm is forgotten (and that said).
void set_emergency_stop(DriveLink& link, bool active, StopHost& host);

// While the stop holds, every command but the stop's own is refused: says so
// (the emergency block message) and gives true; false when the command may go.
bool refused_during_stop(DriveLink& link);

void enable_motors(DriveLink& link, bool enable, const JointAddresses& addresses);

}  // namespace velmora::core
