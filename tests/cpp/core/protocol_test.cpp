// The drive protocol from both ends: the bytes the controller's builders put on the wire, and
// what the simulated drives make of exactly those bytes, read back through the controller's
// own reply decoding. Both ends take their numbers from one header, so these checks pin the
// numbers themselves to literal bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "../check.hpp"
#include "can/sim/drive_rules.hpp"
#include "core/arm/arm_constants.hpp"
#include "core/protocol/drive_commands.hpp"
#include "core/protocol/drive_replies.hpp"

namespace {

using namespace velmora;
using test::check_that;

// Each builder's output is compared as a whole payload, so a byte added, dropped or reordered
// fails as surely as a changed value.
void payload_bytes() {
    struct Case {
        const char* what;
        core::Payload built;
        core::Payload wire;
    };
    // The 32-bit argument 0xFFFFFCE0 goes out high byte first and straddles the two packets: 0xFF
    // 0xFF 0xFC close the eight-byte first packet, and 0xE0 follows the repeated 0xFD lead byte of
    // the second.
    const auto position = core::position_mode_packets({1, 0x1234, 0x0A, 0xFFFFFCE0, 1, 1});
    // Whole-byte arguments appear on the wire in call order: the 16-bit 0x0102 becomes 0x01 0x02,
    // and the servo angle 90 becomes 0x5A.
    const Case cases[] = {
        {"speed mode",
         core::speed_mode_payload(1, 0x0102, 0xF0, 1),
         {0xF6, 0x01, 0x01, 0x02, 0xF0, 0x01, 0x6B}},
        {"position, first packet",
         position.first,
         {0xFD, 0x01, 0x12, 0x34, 0x0A, 0xFF, 0xFF, 0xFC}},
        {"position, second packet", position.second, {0xFD, 0xE0, 0x01, 0x01, 0x6B}},
        {"system parameters query", core::system_params_query_payload(), {0x43, 0x7A, 0x6B}},
        {"synchronous motion", core::sync_motion_payload(), {0xFF, 0x66, 0x6B}},
        {"gripper on", core::gripper_payload(true), {0xAD, 0x01, 0x00, 0x6B}},
        {"gripper off", core::gripper_payload(false), {0xAD, 0x00, 0x00, 0x6B}},
        {"servo gripper", core::servo_gripper_payload(90), {0xAE, 0x01, 0x5A, 0x6B}},
        {"immediate stop", core::immediate_stop_payload(1), {0xFE, 0x98, 0x01, 0x6B}},
        {"enable", core::enable_payload(true), {0xF3, 0xAB, 0x01, 0x00, 0x6B}},
        {"disable", core::enable_payload(false), {0xF3, 0xAB, 0x00, 0x00, 0x6B}},
        {"position query", core::position_query_payload(), {0x36, 0x6B}},
        {"homing", core::homing_payload(2, 0), {0x9A, 0x02, 0x00, 0x6B}},
        {"homing status query", core::homing_status_query_payload(), {0x3B, 0x6B}},
        {"zero parameters query", core::zero_parameters_query_payload(), {0x22, 0x6B}},
    };
    for (const Case& c : cases) check_that(c.built == c.wire, c.what);
    check_that(core::direction_of(1) == core::kDirectionNegative &&
                   core::direction_of(5) == core::kDirectionNegative && core::direction_of(0) == 0,
               "joints 2 and 6 are commanded in the negative direction, joint 1 is not");
}

// One simulated joint drive, fed frames by hand at chosen moments.
struct Drive {
    // The simulated drive is addressed as the first motor, and apply_joint_frame is given that
    // same address.
    static constexpr std::uint32_t kAddress = core::kMotorAddress[0];
    can::JointDrive state;
    can::ArmSettings settings;

    // Packs a payload into one extended frame at time t and returns the drive's answers; a second
    // packet goes to the address plus kSecondPacketOffset and is flagged as such to
    // apply_joint_frame.
    can::Replies send(const core::Payload& payload, double t, bool second_packet = false) {
        can::Frame frame;
        frame.id = second_packet ? kAddress + core::kSecondPacketOffset : kAddress;
        frame.msgtype = can::kMessageExtended;
        for (std::uint8_t b : payload.bytes()) frame.data[frame.len++] = b;
        can::Replies replies;
        can::apply_joint_frame(state, kAddress, frame, second_packet, t, settings, replies);
        return replies;
    }

    // Both packets are sent at the same moment and the first packet's replies are discarded, so
    // the caller sees only the replies to the second packet.
    can::Replies position(const core::PositionCommand& command, double t) {
        const auto packets = core::position_mode_packets(command);
        send(packets.first, t);
        return send(packets.second, t, true);
    }
};

// Copies the simulator's frame into the controller's frame type, so the controller's decoding runs
// on exactly the bytes the drive produced.
core::ReceivedFrame received(const can::Frame& frame) {
    core::ReceivedFrame r;
    r.id = frame.id;
    r.len = frame.len;
    r.data = frame.data;
    return r;
}

// True only when the drive sent exactly one frame matching the expected bytes in length and
// content; no reply, or several, fails.
bool is_reply(const can::Replies& replies, std::vector<std::uint8_t> bytes) {
    if (replies.size() != 1 || replies[0].len != bytes.size()) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (replies[0].data[i] != bytes[i]) return false;
    }
    return true;
}

// The steps share one drive and its clock, so order matters: it is disabled first so motion can be
// refused, enabled before the position commands, and each later time must fall after the previous
// move or homing ends.
void simulated_drive_answers() {
    Drive d;
    check_that(is_reply(d.send(core::enable_payload(false), 0.0), {0xF3, 0x02, 0x6B}),
               "a disable is acknowledged as done");
    check_that(is_reply(d.send(core::speed_mode_payload(0, 10, 0, 0), 0.0), {0xF6, 0xE2, 0x6B}),
               "a disabled drive refuses motion: condition not met");
    check_that(is_reply(d.send(core::system_params_query_payload(), 0.0), {0x43, 0x7A, 0x00, 0x6B}),
               "a disabled drive at rest reports no state bit");
    d.send(core::enable_payload(true), 0.0);

    check_that(is_reply(d.position({0, 60, 0, 800, 0, 0}, 0.0), {0xFD, 0xE2, 0x6B}),
               "a relative position command is refused");
    check_that(
        is_reply(d.position({0, 60, 0, 800, core::kPositionAbsolute, 0}, 0.0), {0xFD, 0x02, 0x6B}),
        "an absolute one is done");
    // At 0.1 s, the quarter-turn move started at 0.0 is still under way.
    check_that(is_reply(d.send(core::system_params_query_payload(), 0.1), {0x43, 0x7A, 0x03, 0x6B}),
               "a moving enabled drive reports both state bits");

    // 800 pulses are a quarter turn at 60 rpm: there after 0.25 s, 16384 counts.
    const can::Replies at_rest = d.send(core::position_query_payload(), 1.0);
    // 16384 is 0x00004000, so after a leading 0x00 byte the count reads 0x00 0x00 0x40 0x00.
    check_that(is_reply(at_rest, {0x36, 0x00, 0x00, 0x00, 0x40, 0x00, 0x6B}),
               "a quarter turn reads 16384 counts");
    const auto count = core::position_count(received(at_rest.at(0)));
    // A quarter turn of 16384 counts gives 90 motor degrees, and 90 / 25 = 3.6 joint degrees; the
    // && stops *count from being read when the decode gave no value.
    check_that(count == 16384u && core::joint_degrees_from_count(*count, 25) == 3.6,
               "which the controller reads as 3.6 joint degrees at ratio 25");
    // An absolute target of 800 pulses in the negative direction moves the drive from +16384 to
    // -16384, a half turn taking 0.5 s at 60 rpm, so it has arrived by 2.0.
    d.position({core::kDirectionNegative, 60, 0, 800, core::kPositionAbsolute, 0}, 1.0);
    check_that(is_reply(d.send(core::position_query_payload(), 2.0),
                        {0x36, 0x01, 0x00, 0x00, 0x40, 0x00, 0x6B}),
               "below zero the sign byte is set and the count is the magnitude");

    // Homing lasts one second from its start at 2.0, so the query at 2.5 falls inside it and the
    // one at 3.5 after it; the two statuses differ only in bit 0x04.
    d.settings.homing_duration_s = 1.0;
    d.send(core::homing_payload(0, 0), 2.0);
    const can::Replies homing = d.send(core::homing_status_query_payload(), 2.5);
    const can::Replies homed = d.send(core::homing_status_query_payload(), 3.5);
    check_that(is_reply(homing, {0x3B, 0x07, 0x6B}) && is_reply(homed, {0x3B, 0x03, 0x6B}),
               "homing status: running bit while homing, ready after");
    check_that(core::homing_finished(received(homing.at(0)), Drive::kAddress) == false &&
                   core::homing_finished(received(homed.at(0)), Drive::kAddress) == true,
               "the controller reads the two statuses as running and finished");

    const can::Replies zero = d.send(core::zero_parameters_query_payload(), 4.0);
    check_that(zero.size() == core::kZeroParameterFrames, "zero parameters come in three frames");
    // The guard keeps the three-element array below from indexing past the replies when the frame
    // count is wrong.
    if (zero.size() == core::kZeroParameterFrames) {
        const core::ReceivedFrame frames[] = {received(zero[0]), received(zero[1]),
                                              received(zero[2])};
        const core::ZeroParameters z = core::decode_zero_parameters(frames);
        check_that(core::big_endian_value(z.collision_current) == 400 &&
                       core::big_endian_value(z.timeout) == 10000,
                   "and decode to the drive's collision current and time-out");
    }

    // One extra byte after a complete synchronous motion command must draw no reply at all.
    core::Payload too_long = core::sync_motion_payload();
    too_long.push_back(core::kCheckByte);
    check_that(d.send(too_long, 5.0).empty(), "a command of the wrong length is ignored");
    // Same length and lead byte as the immediate stop built above, but 0x00 where the builder puts
    // 0x98.
    check_that(d.send({core::fc::kImmediateStop, 0x00, 0x00, core::kCheckByte}, 5.0).empty(),
               "a command with the wrong key is ignored");
}

}  // namespace

// Registers the two checks under the names payloads and sim_answers; the exit status is whatever
// run_groups returns.
int main(int argc, char** argv) {
    return test::run_groups(
        argc, argv, {{"payloads", payload_bytes}, {"sim_answers", simulated_drive_answers}});
}
