// A channel whose far side is a simulated arm.
#pragma once

#include <memory>

#include "can/channel.hpp"
#include "can/sim/simulated_arm.hpp"

namespace velmora::can {

class SimulatedChannel final : public Channel {
public:
    // Opening starts with an empty receive queue, as a freshly opened adapter does.
    explicit SimulatedChannel(std::shared_ptr<SimulatedArm> arm);

    StatusCode write(const Frame& frame) override;
    StatusCode read(Frame& frame, TimeUs& timestamp_us) override;
    void wait_for_frame(TimeUs deadline) override;

private:
    std::shared_ptr<SimulatedArm> arm_;
};

}  // namespace velmora::can
