// The controller's memory of where the arm is, after anything that may have moved
// it unseen: a stop's release, the end of free mode or of the RoboDK mirror.
#pragma once

#include "core/messages/messages.hpp"

namespace velmora::core {

class ArmMemory {
public:
    virtual ~ArmMemory() = default;
    // Reads the joint angles back into the memory of the arm; false when there
    // was no reading (the memory then holds what it held).
    virtual bool remember_reading() = 0;
    // The memory of the arm holds targets its drives may never have reached, or
    // a position a hand has since moved the arm from: no move may start from it
    // until the arm has been read back.
    virtual void forget_position() = 0;
};

// The arm read back into its memory; without a reading the memory is forgotten,
// and that said. True when the arm was read back.
bool read_back_or_forget(MessageSink& sink, ArmMemory& memory);

}  // namespace velmora::core
