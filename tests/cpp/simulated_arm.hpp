// What the C++ tests share: a message sink that records what the core said, and the core's
// drive link on a simulated arm reached through the CAN layer (no Python anywhere).
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "can/adapter.hpp"
#include "can/pcan_api_port.hpp"
#include "can/sim/simulated_arm.hpp"
#include "check.hpp"
#include "core/bus/drive_link.hpp"
#include "core/bus/pause.hpp"
#include "core/messages/messages.hpp"

namespace velmora::test {

// Messages may come from drive-start threads, hence the lock.
class RecordingSink final : public core::MessageSink {
public:
    void say(core::MessageKey key, const core::MessageArgs&) override {
        const std::lock_guard lock(mutex_);
        keys_.push_back(key);
    }
    void say_text(const std::string& text) override {
        const std::lock_guard lock(mutex_);
        texts_.push_back(text);
    }
    long said(core::MessageKey key) {
        const std::lock_guard lock(mutex_);
        return std::count(keys_.begin(), keys_.end(), key);
    }
    std::vector<core::MessageKey> keys() {
        const std::lock_guard lock(mutex_);
        return keys_;
    }
    std::vector<std::string> texts() {
        const std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::vector<core::MessageKey> keys_;
    std::vector<std::string> texts_;
};

// A simulated arm on the first USB channel, opened, with the core's drive link over it; the
// channel is closed and the adapter shut down when the test leaves.
struct SimulatedArmLink {
    can::Adapter& adapter = can::Adapter::instance();
    std::shared_ptr<can::SimulatedArm> arm = std::make_shared<can::SimulatedArm>();
    bool opened = (adapter.attach(can::kChannelUsb1, arm),
                   adapter.initialize(can::kChannelUsb1, can::Adapter::kBitrate500k).status ==
                       can::kStatusOk);
    can::PcanApiPort port{adapter, can::kChannelUsb1};
    RecordingSink sink;
    core::SleepPause pause;
    core::DriveLink link{port, sink, pause};

    SimulatedArmLink() { check_that(opened, "the simulated channel opens"); }
    ~SimulatedArmLink() {
        adapter.uninitialize(can::kChannelUsb1);
        adapter.shutdown();
    }
    SimulatedArmLink(const SimulatedArmLink&) = delete;
    SimulatedArmLink& operator=(const SimulatedArmLink&) = delete;
};

}  // namespace velmora::test
