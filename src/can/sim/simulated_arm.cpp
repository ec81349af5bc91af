/*
 * Runs the simulated arm's nodes on a thread of their own: the thread takes batches of frames the
 * host sent over the virtual bus, routes each by address to a joint drive or the gripper, lets the
 * drive rules build replies, and posts them back with a due time. The drives, gripper, settings,
 * fault knobs and bus-free time are guarded by state_mutex_, which the thread and each accessor
 * take. The channel from open() holds a shared_ptr to the arm, so the arm must live in one. stop()
 * closes the bus first so the thread's wait returns empty and it can be joined.
 */
#include "can/sim/simulated_arm.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "can/status.hpp"
#include "core/arm/motion_units.hpp"

namespace velmora::can {

namespace {

// Joint drive n (1..6) listens at n times the first drive's address, so an address finds its
// joint by division: each frame the arm hears passes here.
constexpr std::uint32_t kAddressStep = core::kMotorAddress[0];
// Checked at compile time: if a drive address were not the exact multiple, or the second-packet
// offset reached the next drive's address, joint_index would route frames to the wrong joint.
static_assert(
    [] {
        for (std::size_t i = 0; i < core::kJointCount; ++i) {
            if (core::kMotorAddress[i] != (i + 1) * kAddressStep) return false;
        }
        return core::kSecondPacketOffset < kAddressStep;
    }(),
    "joint drives sit at whole multiples of the first drive's address");

// Joint index 0..5 of a drive address or of its second-packet address; -1 for other nodes.
int joint_index(std::uint32_t id, bool& second_packet) {
    // Example with a step of 0x100: 0x300 gives base 0x300, n 3, joint 2; 0x300 plus the offset
    // gives the same joint with second_packet set; 0x700 gives n 7, beyond kJointCount, so -1.
    // second_packet is set even when the result is -1.
    second_packet = id % kAddressStep == core::kSecondPacketOffset;
    const std::uint32_t base = id - (second_packet ? core::kSecondPacketOffset : 0);
    if (base % kAddressStep != 0) return -1;
    const std::uint32_t n = base / kAddressStep;
    // An id below the step, such as 0, gives n 0 and is rejected as well, so both ends of the
    // range are checked.
    return (n >= 1 && n <= core::kJointCount) ? static_cast<int>(n) - 1 : -1;
}

std::invalid_argument unknown_node(std::uint32_t address) {
    return std::invalid_argument("no simulated node at address " + std::to_string(address));
}

// Rounds to the nearest microsecond, so a product that lands just below a whole number, as a
// floating-point multiple can, is not cut down by one.
TimeUs seconds_to_us(double s) { return static_cast<TimeUs>(std::llround(s * kMicrosPerSecond)); }

// Rejects NaN, infinities and negatives; callers pass the result straight into a setting, so a
// throw leaves that setting as it was.
double checked_duration(double seconds, const char* what) {
    if (!std::isfinite(seconds) || seconds < 0.0)
        throw std::invalid_argument(std::string(what) + " must be a finite number of seconds >= 0");
    return seconds;
}

// A channel whose far side is a simulated arm; it keeps the arm alive while it is open.
class SimulatedChannel final : public Channel {
public:
    // Opening starts with an empty receive queue, as a freshly opened adapter does.
    explicit SimulatedChannel(std::shared_ptr<SimulatedArm> arm) : arm_(std::move(arm)) {
        // Replies still queued from an earlier channel onto this arm are dropped here.
        arm_->bus().clear_received();
    }

    StatusCode write(const Frame& frame) override {
        // A non-OK write_status fails the write before the frame reaches the bus or its log.
        const StatusCode forced = arm_->write_status.load();
        if (forced != kStatusOk) return forced;
        arm_->bus().send(frame);
        return kStatusOk;
    }

    StatusCode read(Frame& frame, TimeUs& timestamp_us) override {
        // Frames whose due time is still ahead stay queued, so replies appear only after their
        // simulated bus delay.
        return arm_->bus().receive(frame, timestamp_us, monotonic_us()) ? kStatusOk
                                                                        : kStatusReceiveEmpty;
    }

    void wait_for_frame(TimeUs deadline) override { arm_->bus().wait_receivable(deadline); }

private:
    std::shared_ptr<SimulatedArm> arm_;
};

}  // namespace

// thread_ is the last member declared, so the bus, the mutex and the node state are all
// constructed before run() can touch them.
SimulatedArm::SimulatedArm() : thread_([this] { run(); }) {}

// Joins the thread before the members it uses are destroyed.
SimulatedArm::~SimulatedArm() { stop(); }

OpenResult SimulatedArm::open() {
    OpenResult result;
    // A failing status gives no channel, only the status and a detail naming its source; otherwise
    // shared_from_this throws std::bad_weak_ptr if the arm is not owned by a shared_ptr.
    result.status = initialize_status.load();
    if (result.status != kStatusOk)
        result.detail = "initialize_status of the simulated arm";
    else
        result.channel = std::make_unique<SimulatedChannel>(shared_from_this());
    return result;
}

void SimulatedArm::stop() {
    // Closing makes the thread's wait return an empty batch, which ends run(); joinable() keeps a
    // second stop, such as the destructor's after an explicit one, from joining twice.
    bus_.close();
    if (thread_.joinable()) thread_.join();
}

void SimulatedArm::run() {
    for (;;) {
        // The wait happens without state_mutex_, so accessors run freely while the bus is idle;
        // the lock is then held for the whole batch.
        const std::vector<TimedFrame> frames = bus_.wait_for_frames();
        if (frames.empty()) return;
        std::lock_guard lock(state_mutex_);
        for (const TimedFrame& f : frames) process(f);
    }
}

void SimulatedArm::process(const TimedFrame& received) {
    const Frame& f = received.frame;
    // Only extended frames are handled; a standard frame changes nothing and gets no reply.
    if ((f.msgtype & kMessageExtended) == 0) return;
    Replies replies;
    bool second = false;
    const int joint = joint_index(f.id, second);
    // The frame's send time, not the moment it is processed, is the simulated time the rules act
    // at.
    const double t = us_to_seconds(received.time);
    if (joint >= 0) {
        JointDrive& d = joints_[joint];
        // A silent node returns before any rule runs, so it neither changes state nor replies.
        if (d.silent) return;
        const std::uint32_t address = core::kMotorAddress[static_cast<std::size_t>(joint)];
        apply_joint_frame(d, address, f, second, t, settings_, replies);
    } else if (f.id == core::kGripperAddress) {
        if (gripper_.silent) return;
        apply_gripper_frame(gripper_, f, settings_, replies);
    }
    // For an address with no node, replies stays empty and nothing is posted.
    send_replies(replies, received.time);
}

void SimulatedArm::send_replies(const Replies& replies, TimeUs received) {
    // Example: with the default 250 µs and the bus free, a frame received at 1000 µs with two
    // replies gets them due at 1250 and 1500 µs.
    const TimeUs frame_time = seconds_to_us(reply_delay_s_);
    for (const Frame& r : replies) {
        // Replies share one bus: each starts when the previous one has gone.
        const TimeUs due = std::max(received, bus_free_at_) + frame_time;
        // The slot is taken even for a lost reply, so a dropped reply still delays the ones after
        // it; a late reply's extra delay does not move bus_free_at_.
        bus_free_at_ = due;
        if (lost_.applies(r.id)) continue;
        const TimeUs extra = late_.applies(r.id) ? seconds_to_us(late_.extra_s) : 0;
        bus_.post(r, due + extra);
    }
}

bool SimulatedArm::ReplyFault::applies(std::uint32_t id) {
    // With an address the fault counts down only on that node's replies, without one on any
    // node's; once remaining reaches 0 it is spent until set again.
    if (remaining <= 0 || (address && *address != id)) return false;
    --remaining;
    return true;
}

JointDrive& SimulatedArm::joint_at(std::uint32_t address) {
    bool second = false;
    const int joint = joint_index(address, second);
    // Second-packet addresses and the gripper are not joints here and throw std::invalid_argument.
    if (joint < 0 || second) throw unknown_node(address);
    return joints_[joint];
}

const JointDrive& SimulatedArm::joint_at(std::uint32_t address) const {
    return const_cast<SimulatedArm*>(this)->joint_at(address);
}

DriveSnapshot SimulatedArm::drive(std::uint32_t address) const {
    // The time is sampled before the lock, so waiting for the node thread does not shift the
    // moment shown.
    const double t = us_to_seconds(monotonic_us());
    std::lock_guard lock(state_mutex_);
    const JointDrive& d = joint_at(address);
    const ShaftState s = d.at(t);
    DriveSnapshot snap;
    snap.position = s.position;
    snap.target = d.target;
    snap.speed_rpm = s.velocity / core::kDegreesPerSecondPerRpm;
    snap.enabled = d.enabled;
    // True only while a homing run's motion is still moving at t.
    snap.homing = d.homing(t);
    snap.moving = d.motion.moving(t);
    return snap;
}

GripperSnapshot SimulatedArm::gripper() const {
    std::lock_guard lock(state_mutex_);
    return {gripper_.on, gripper_.degree};
}

void SimulatedArm::move_by_hand(std::uint32_t address, double degrees) {
    std::lock_guard lock(state_mutex_);
    JointDrive& d = joint_at(address);
    if (d.enabled)
        throw std::logic_error("the drive at address " + std::to_string(address) +
                               " is enabled and holds its shaft; disable it first");
    // The shaft stands still at `degrees` from now on, replacing any motion; target is left as it
    // was.
    d.motion = Motion(degrees);
}

void SimulatedArm::set_silent(std::uint32_t address, bool silent) {
    std::lock_guard lock(state_mutex_);
    // Only the gripper address is matched directly; any other address must be a joint or joint_at
    // throws.
    if (address == core::kGripperAddress)
        gripper_.silent = silent;
    else
        joint_at(address).silent = silent;
}

void SimulatedArm::drop_replies(int count, std::optional<std::uint32_t> address) {
    std::lock_guard lock(state_mutex_);
    // Replaces any earlier loss fault, count included; a count of 0 or less switches it off.
    lost_ = {count, address, 0.0};
}

void SimulatedArm::delay_replies(double extra_s, int count, std::optional<std::uint32_t> address) {
    std::lock_guard lock(state_mutex_);
    late_ = {count, address, checked_duration(extra_s, "the extra delay")};
}

double SimulatedArm::reply_delay() const {
    std::lock_guard lock(state_mutex_);
    return reply_delay_s_;
}

void SimulatedArm::set_reply_delay(double seconds) {
    std::lock_guard lock(state_mutex_);
    reply_delay_s_ = checked_duration(seconds, "the reply delay");
}

double SimulatedArm::homing_duration() const {
    std::lock_guard lock(state_mutex_);
    return settings_.homing_duration_s;
}

void SimulatedArm::set_homing_duration(double seconds) {
    std::lock_guard lock(state_mutex_);
    settings_.homing_duration_s = checked_duration(seconds, "the homing duration");
}

bool SimulatedArm::acknowledge() const {
    std::lock_guard lock(state_mutex_);
    return settings_.acknowledge;
}

void SimulatedArm::set_acknowledge(bool on) {
    std::lock_guard lock(state_mutex_);
    settings_.acknowledge = on;
}

ZeroParameters SimulatedArm::zero_parameters() const {
    std::lock_guard lock(state_mutex_);
    return settings_.zero_parameters;
}

void SimulatedArm::set_zero_parameters(const ZeroParameters& p) {
    std::lock_guard lock(state_mutex_);
    settings_.zero_parameters = p;
}

}  // namespace velmora::can
