// How the controller's algorithms wait. A host may wait in slices and look for
// an interruption between them; the default simply sleeps.
#pragma once

#include <chrono>

namespace velmora::core {

using Seconds = std::chrono::duration<double>;
using Clock = std::chrono::steady_clock;

class Pause {
public:
    virtual ~Pause() = default;
    virtual void pause(Seconds duration) = 0;
};

class SleepPause final : public Pause {
public:
    void pause(Seconds duration) override;
};

}  // namespace velmora::core
