#include "can/adapter.hpp"

#include <stdexcept>
#include <vector>

#include "can/sim/simulated_channel.hpp"
#include "can/socketcan_channel.hpp"
#include "can/status.hpp"

namespace velmora::can {

Adapter& Adapter::instance() {
    // Leaked on purpose: other modules' threads may still call it while the process exits.
    static Adapter* adapter = new Adapter;
    return *adapter;
}

bool Adapter::valid_channel(std::uint16_t channel) {
    return channel >= kChannelUsb1 && channel < kChannelUsb1 + kUsbChannelCount;
}

std::string Adapter::interface_name(std::uint16_t channel) {
    return "can" + std::to_string(channel - kChannelUsb1);
}

InitializeResult Adapter::initialize(std::uint16_t channel, std::uint32_t bitrate) {
    if (!valid_channel(channel)) return {kStatusIllegalHandle, ""};
    if (bitrate != kBitrate500k)
        return {kStatusIllegalParameter, "unsupported bit rate: only PCAN_BAUD_500K is offered"};
    std::shared_ptr<SimulatedArm> arm;
    {
        std::lock_guard lock(mutex_);
        Slot& s = slot(channel);
        if (s.open) return {kStatusChannelInUse, ""};
        arm = s.arm;
    }
    std::shared_ptr<Channel> opened;
    InitializeResult result;
    if (arm) {
        result.status = arm->initialize_status.load();
        if (result.status != kStatusOk)
            result.detail = "initialize_status of the simulated arm";
        else
            opened = std::make_shared<SimulatedChannel>(arm);
    } else {
        // Opening a socket may take a while: done outside the lock.
        OpenResult r = open_socketcan(interface_name(channel));
        result = {r.status, std::move(r.detail)};
        opened = std::move(r.channel);
    }
    if (!opened) return result;
    std::lock_guard lock(mutex_);
    Slot& s = slot(channel);
    // Another thread may have opened the channel, or swapped its arm, meanwhile.
    if (s.open || s.arm != arm) return {kStatusChannelInUse, ""};
    s.open = std::move(opened);
    return result;
}

StatusCode Adapter::uninitialize(std::uint16_t channel) {
    std::vector<std::shared_ptr<Channel>> closing;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    if (channel == kChannelNone) {
        for (Slot& s : slots_)
            if (s.open) closing.push_back(std::move(s.open));
        return kStatusOk;
    }
    if (!valid_channel(channel)) return kStatusIllegalHandle;
    Slot& s = slot(channel);
    if (!s.open) return kStatusNotInitialized;
    closing.push_back(std::move(s.open));
    return kStatusOk;
}

std::shared_ptr<Channel> Adapter::open_channel(std::uint16_t channel) {
    std::lock_guard lock(mutex_);
    return slot(channel).open;
}

StatusCode Adapter::write(std::uint16_t channel, const Frame& frame) {
    if (!valid_channel(channel)) return kStatusIllegalHandle;
    if (frame.len > frame.data.size()) return kStatusIllegalParameter;
    const auto ch = open_channel(channel);
    return ch ? ch->write(frame) : kStatusNotInitialized;
}

StatusCode Adapter::read(std::uint16_t channel, Frame& frame, std::uint64_t& timestamp_us) {
    if (!valid_channel(channel)) return kStatusIllegalHandle;
    const auto ch = open_channel(channel);
    return ch ? ch->read(frame, timestamp_us) : kStatusNotInitialized;
}

StatusCode Adapter::wait_for_frame(std::uint16_t channel, std::uint64_t deadline_us) {
    if (!valid_channel(channel)) return kStatusIllegalHandle;
    // The channel stays alive while it is waited on, even if another thread closes it.
    const auto ch = open_channel(channel);
    if (!ch) return kStatusNotInitialized;
    ch->wait_for_frame(deadline_us);
    return kStatusOk;
}

std::shared_ptr<SimulatedArm> Adapter::simulate(std::uint16_t channel) {
    if (!valid_channel(channel)) throw std::invalid_argument("no such channel");
    auto arm = std::make_shared<SimulatedArm>();
    std::shared_ptr<SimulatedArm> replaced;  // its thread is joined after the lock is released
    std::lock_guard lock(mutex_);
    Slot& s = slot(channel);
    if (s.open)
        throw std::logic_error(
            "the channel is initialized; uninitialize it before attaching a "
            "simulated arm");
    replaced = std::move(s.arm);
    s.arm = arm;
    return arm;
}

bool Adapter::detach(const SimulatedArm* arm) {
    std::shared_ptr<SimulatedArm> detached;
    std::lock_guard lock(mutex_);
    for (Slot& s : slots_) {
        if (s.arm.get() != arm) continue;
        if (s.open)
            throw std::logic_error("the channel is initialized; uninitialize it before detaching");
        detached = std::move(s.arm);
        return true;
    }
    return false;
}

void Adapter::shutdown() {
    std::vector<std::shared_ptr<SimulatedArm>> arms;
    {
        std::lock_guard lock(mutex_);
        for (Slot& s : slots_) {
            s.open.reset();
            if (s.arm) arms.push_back(std::move(s.arm));
        }
    }
    for (auto& arm : arms) arm->stop();
}

}  // namespace velmora::can
