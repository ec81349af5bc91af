#include "pause.hpp"

#include <thread>

namespace velmora::core {

void SleepPause::pause(Seconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace velmora::core
