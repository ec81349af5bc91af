// A simulated arm: six joint drives and the gripper answering the drive protocol in real time
// on their own thread, with a log of what they heard and knobs for faults.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "can/channel.hpp"
#include "can/sim/drive_rules.hpp"
#include "can/virtual_bus.hpp"

namespace velmora::can {

struct DriveSnapshot {
    double position = 0.0;         // motor degrees
    std::optional<double> target;  // motor degrees
    double speed_rpm = 0.0;
    bool enabled = true;
    bool homing = false;
    bool moving = false;
};

struct GripperSnapshot {
    std::optional<bool> on;
    std::optional<std::uint8_t> degree;
};

// Attached to a channel of the adapter, it is what the channel opens onto.
class SimulatedArm final : public ChannelPeer, public std::enable_shared_from_this<SimulatedArm> {
public:
    // A frame takes about this long on a 500 kbit/s bus.
    static constexpr double kDefaultReplyDelay = 250e-6;

    SimulatedArm();
    ~SimulatedArm() override;
    SimulatedArm(const SimulatedArm&) = delete;
    SimulatedArm& operator=(const SimulatedArm&) = delete;

    // A channel onto this arm (which must be owned by a shared_ptr), or initialize_status
    // when that is not OK.
    OpenResult open() override;
    // Stops and joins the nodes' thread; frames sent afterwards are logged but not answered.
    void stop() override;

    VirtualBus& bus() { return bus_; }

    std::vector<TimedFrame> log() const { return bus_.sent_log(); }
    void clear_log() { bus_.clear_sent_log(); }

    // Joint addresses 0x100 .. 0x600; std::invalid_argument for any other.
    DriveSnapshot drive(std::uint32_t address) const;
    GripperSnapshot gripper() const;
    // Turns a disabled drive's shaft to `degrees`; std::logic_error while it is enabled.
    void move_by_hand(std::uint32_t address, double degrees);

    // A silent node hears nothing and answers nothing (joint addresses and 0x700).
    void set_silent(std::uint32_t address, bool silent);
    // The next `count` replies (of `address`, or of any node) are lost / come `extra_s` late.
    void drop_replies(int count, std::optional<std::uint32_t> address);
    void delay_replies(double extra_s, int count, std::optional<std::uint32_t> address);

    double reply_delay() const;
    void set_reply_delay(double seconds);
    double homing_duration() const;
    void set_homing_duration(double seconds);
    bool acknowledge() const;
    void set_acknowledge(bool on);
    ZeroParameters zero_parameters() const;
    void set_zero_parameters(const ZeroParameters& p);

    // What the channel's Write and Initialize report while this arm is attached.
    std::atomic<StatusCode> write_status{kStatusOk};
    std::atomic<StatusCode> initialize_status{kStatusOk};

private:
    struct ReplyFault {
        int remaining = 0;
        std::optional<std::uint32_t> address;
        double extra_s = 0.0;
        bool applies(std::uint32_t address);
    };

    void run();
    void process(const TimedFrame& received);
    void send_replies(const Replies& replies, TimeUs received);
    JointDrive& joint_at(std::uint32_t address);
    const JointDrive& joint_at(std::uint32_t address) const;

    VirtualBus bus_;
    mutable std::mutex state_mutex_;
    std::array<JointDrive, core::kJointCount> joints_;
    GripperNode gripper_;
    ArmSettings settings_;
    double reply_delay_s_ = kDefaultReplyDelay;
    ReplyFault lost_;
    ReplyFault late_;
    TimeUs bus_free_at_ = 0;
    std::thread thread_;
};

}  // namespace velmora::can
