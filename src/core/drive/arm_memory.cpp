/*
 * Reads the arm back into its memory, or forgets the position and says so when there is no
 * reading.
 */
#include "core/drive/arm_memory.hpp"

#include "core/messages/system_texts.hpp"

namespace velmora::core {

bool read_back_or_forget(MessageSink& sink, ArmMemory& memory) {
    if (memory.remember_reading()) return true;
    memory.forget_position();
    say(sink, Text::kPositionForgotten);
    return false;
}

}  // namespace velmora::core
