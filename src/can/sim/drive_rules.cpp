// The behaviour of the simulated arm, all in one place.
//
// Every node hears only extended-identifier frames at its own address; a frame whose length,
// check byte (0x6B, last byte) or fixed key byte is wrong is ignored, as a drive ignores noise.
// Positions are motor degrees; commanded targets arrive in pulses (3200 per revolution) and are
// reported in counts (65536 per revolution).
//
// Joint drives (0x100 .. 0x600):
//  - Position mode 0xFD: the first packet (8 bytes) at the address is kept until the second
//    (5 bytes) arrives at address + 1; together they move the shaft from where it is to the
//    absolute target pulses (negative when the direction byte is 1) at the commanded rpm,
//    ramping at the acceleration code's rate (code 0: no ramp). Only absolute moves
//    (mode flag 1) are simulated; another flag is refused.
//  - Speed mode 0xF6: ramp to the commanded rpm (negative for direction 1) and keep it.
//  - Homing 0x9A: drive to zero at constant speed over the arm's homing duration.
//  - Immediate stop 0xFE: the shaft stands at once; a held command is dropped.
//  - Sync flag 1 on a position, speed, homing or stop command holds it (acknowledged) until
//    the synchronous motion command 0xFF 0x66 reaches the drive; a newer held command replaces
//    an older one.
//  - Enable 0xF3: a disabled drive stands at once, drops its target and held command, refuses
//    motion commands (reply [code, 0xE2, 0x6B]) and can be turned by hand; enabling holds the
//    shaft where it is.
//  - Position query 0x36 -> [0x36, sign (1 below zero), count big-endian in 4 bytes, 0x6B], the
//    count being the magnitude of the position.
//  - Homing status query 0x3B -> [0x3B, status, 0x6B], status 3 when not homing, 7 while homing.
//  - Zero parameters query 0x22 -> three frames [0x22, 7 bytes], the 21-byte parameter string.
//  - System parameters query 0x43 0x7A -> [0x43, 0x7A, state bits (1 enabled, 2 moving), 0x6B].
//  - Every other well-formed command -> [code, 0x02, 0x6B] (when acknowledgements are on).
// Gripper (0x700): 0xAD records on/off, 0xAE records the servo degree; every well-formed
// command is acknowledged like a drive's.
// Replies leave the node about one frame time after the command arrived (the arm's reply delay),
// multi-frame replies one frame time apart.
#include "can/sim/drive_rules.hpp"

#include <cmath>
#include <limits>

#include "can/clock.hpp"
#include "core/arm/motion_units.hpp"

namespace velmora::can {

namespace fc = core::fc;

namespace {

std::uint8_t last_byte(const Frame& f) { return f.len ? f.data[f.len - 1] : 0; }

bool well_formed(const Frame& f, std::size_t length) {
    return f.len == length && last_byte(f) == core::kCheckByte;
}

bool well_formed_with_key(const Frame& f, std::size_t length, std::uint8_t key) {
    return well_formed(f, length) && f.data[1] == key;
}

void reply(std::uint32_t address, std::initializer_list<std::uint8_t> bytes, Replies& out) {
    Frame f;
    f.id = address;
    f.msgtype = kMessageExtended;
    for (std::uint8_t b : bytes) f.data[f.len++] = b;
    out.push_back(f);
}

void acknowledge(std::uint32_t address, std::uint8_t code, std::uint8_t status,
                 const ArmSettings& settings, Replies& out) {
    if (settings.acknowledge) reply(address, {code, status, core::kCheckByte}, out);
}

std::uint16_t be16(const Frame& f, int at) {
    return static_cast<std::uint16_t>(f.data[at] << 8 | f.data[at + 1]);
}

double signed_degrees_per_second(bool negative, std::uint16_t rpm) {
    return (negative ? -1.0 : 1.0) * rpm * core::kDegreesPerSecondPerRpm;
}

void stand_still(JointDrive& d, double t) {
    d.motion = Motion(d.at(t).position);
    d.homing_run = false;
    d.target.reset();
}

void execute(JointDrive& d, const MotionCommand& c, double t, const ArmSettings& settings) {
    const ShaftState now = d.at(t);
    d.homing_run = false;
    switch (c.kind) {
        case MotionCommand::Kind::Position: {
            const double target = (c.negative ? -1.0 : 1.0) * pulses_to_degrees(c.pulses);
            d.motion = Motion::to_position(t, now, target, c.rpm * core::kDegreesPerSecondPerRpm,
                                           acceleration_of_code(c.accel_code));
            d.target = target;
            break;
        }
        case MotionCommand::Kind::Speed:
            d.motion = Motion::at_velocity(t, now, signed_degrees_per_second(c.negative, c.rpm),
                                           acceleration_of_code(c.accel_code));
            d.target.reset();
            break;
        case MotionCommand::Kind::Homing:
            d.motion = Motion::linear(t, now, 0.0, settings.homing_duration_s);
            d.homing_run = true;
            d.target = 0.0;
            break;
        case MotionCommand::Kind::Stop:
            stand_still(d, t);
            d.held.reset();
            break;
    }
}

// Runs the command now, or keeps it for the sync command. False when the drive refuses it.
bool command(JointDrive& d, const MotionCommand& c, std::uint8_t sync_flag, double t,
             const ArmSettings& settings) {
    if (!d.enabled && c.kind != MotionCommand::Kind::Stop) return false;
    if (sync_flag == core::kSyncHold)
        d.held = c;
    else
        execute(d, c, t, settings);
    return true;
}

bool position_command(JointDrive& d, const Frame& second, double t, const ArmSettings& settings) {
    const Frame first = *d.first_packet;
    d.first_packet.reset();
    if (second.data[2] != core::kPositionAbsolute) return false;
    MotionCommand c;
    c.kind = MotionCommand::Kind::Position;
    c.negative = first.data[1] == core::kDirectionNegative;
    c.rpm = be16(first, 2);
    c.accel_code = first.data[4];
    c.pulses = static_cast<std::uint32_t>(first.data[5]) << 24 |
               static_cast<std::uint32_t>(first.data[6]) << 16 |
               static_cast<std::uint32_t>(first.data[7]) << 8 | second.data[1];
    return command(d, c, second.data[3], t, settings);
}

void second_packet(JointDrive& d, std::uint32_t address, const Frame& f, double t,
                   const ArmSettings& settings, Replies& out) {
    if (f.data[0] != fc::kPositionMode || !well_formed(f, core::kPositionSecondLength) ||
        !d.first_packet)
        return;
    const bool done = position_command(d, f, t, settings);
    acknowledge(address, fc::kPositionMode, done ? core::kAckDone : core::kAckConditionNotMet,
                settings, out);
}

void query_reply(const JointDrive& d, std::uint32_t address, std::uint8_t code, double t,
                 const ArmSettings& settings, Replies& out) {
    switch (code) {
        case fc::kPositionQuery: {
            const double position = d.at(t).position;
            const std::uint32_t count = degrees_to_counts(position);
            const std::uint8_t sign = (position < 0.0 && count != 0) ? core::kSignNegative : 0;
            reply(address,
                  {fc::kPositionQuery, sign, static_cast<std::uint8_t>(count >> 24),
                   static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 8),
                   static_cast<std::uint8_t>(count), core::kCheckByte},
                  out);
            break;
        }
        case fc::kHomingStatusQuery: {
            const std::uint8_t status =
                d.homing(t) ? (core::kHomingStatusReady | core::kHomingStatusRunning)
                            : core::kHomingStatusReady;
            reply(address, {fc::kHomingStatusQuery, status, core::kCheckByte}, out);
            break;
        }
        case fc::kZeroParametersQuery: {
            const auto& p = settings.zero_parameters;
            for (std::size_t at = 0; at < core::kZeroParametersLength;
                 at += core::kZeroParameterTail)
                reply(address,
                      {fc::kZeroParametersQuery, p[at], p[at + 1], p[at + 2], p[at + 3], p[at + 4],
                       p[at + 5], p[at + 6]},
                      out);
            break;
        }
        default:
            break;
    }
}

}  // namespace

double acceleration_of_code(std::uint8_t code) {
    if (code == 0) return std::numeric_limits<double>::infinity();
    const double rpm_per_second =
        kMicrosPerSecond / ((core::kAccelerationCodeSteps - code) * core::kAccelerationTickUs);
    return rpm_per_second * core::kDegreesPerSecondPerRpm;
}

double pulses_to_degrees(std::uint32_t pulses) {
    return pulses * core::kDegreesPerRevolutionD / core::kPulsesPerRevolution;
}

std::uint32_t degrees_to_counts(double degrees) {
    const double counts = std::round(std::abs(degrees) * core::kPositionCountsPerRevolution /
                                     core::kDegreesPerRevolutionD);
    // The count register keeps the low 32 bits; a position that is no number has none.
    if (!std::isfinite(counts)) return 0;
    return static_cast<std::uint32_t>(std::fmod(counts, 0x1p32));
}

void apply_joint_frame(JointDrive& d, std::uint32_t address, const Frame& f, bool second, double t,
                       const ArmSettings& settings, Replies& out) {
    if (f.len == 0) return;
    if (second) {
        second_packet(d, address, f, t, settings, out);
        return;
    }
    const std::uint8_t code = f.data[0];
    MotionCommand c;
    switch (code) {
        case fc::kPositionMode:
            if (f.len == core::kPositionFirstLength) d.first_packet = f;
            return;
        case fc::kPositionQuery:
        case fc::kHomingStatusQuery:
        case fc::kZeroParametersQuery:
            if (well_formed(f, core::kQueryLength)) query_reply(d, address, code, t, settings, out);
            return;
        case fc::kSystemParamsQuery: {
            if (!well_formed_with_key(f, core::kSystemParamsLength, core::kSystemParamsKey)) return;
            const std::uint8_t bits = (d.enabled ? core::kStateEnabledBit : 0) |
                                      (d.motion.moving(t) ? core::kStateMovingBit : 0);
            reply(address, {fc::kSystemParamsQuery, core::kSystemParamsKey, bits, core::kCheckByte},
                  out);
            return;
        }
        case fc::kSpeedMode:
            if (!well_formed(f, core::kSpeedModeLength)) return;
            c.kind = MotionCommand::Kind::Speed;
            c.negative = f.data[1] == core::kDirectionNegative;
            c.rpm = be16(f, 2);
            c.accel_code = f.data[4];
            break;
        case fc::kHoming:
            if (!well_formed(f, core::kHomingLength)) return;
            c.kind = MotionCommand::Kind::Homing;
            break;
        case fc::kImmediateStop:
            if (!well_formed_with_key(f, core::kImmediateStopLength, core::kImmediateStopKey))
                return;
            c.kind = MotionCommand::Kind::Stop;
            break;
        case fc::kEnable:
            if (!well_formed_with_key(f, core::kEnableLength, core::kEnableKey)) return;
            d.enabled = f.data[2] == core::kEnableOn;
            if (!d.enabled) {
                stand_still(d, t);
                d.held.reset();
                d.first_packet.reset();
            }
            acknowledge(address, code, core::kAckDone, settings, out);
            return;
        case fc::kSyncMotion: {
            if (!well_formed_with_key(f, core::kSyncMotionLength, core::kSyncMotionKey)) return;
            if (d.held) {
                const MotionCommand held = *d.held;
                d.held.reset();
                execute(d, held, t, settings);
            }
            acknowledge(address, code, core::kAckDone, settings, out);
            return;
        }
        default:
            if (last_byte(f) == core::kCheckByte)
                acknowledge(address, code, core::kAckDone, settings, out);
            return;
    }
    // A motion command: byte n-2 is its sync flag.
    const bool done = command(d, c, f.data[f.len - 2], t, settings);
    acknowledge(address, code, done ? core::kAckDone : core::kAckConditionNotMet, settings, out);
}

void apply_gripper_frame(GripperNode& g, const Frame& f, const ArmSettings& settings,
                         Replies& out) {
    if (f.len == 0 || last_byte(f) != core::kCheckByte) return;
    const std::uint8_t code = f.data[0];
    if (code == fc::kGripper || code == fc::kServoGripper) {
        if (f.len != core::kGripperLength) return;
        if (code == fc::kGripper)
            g.on = f.data[1] != 0;
        else
            g.degree = f.data[2];
    }
    acknowledge(core::kGripperAddress, code, core::kAckDone, settings, out);
}

}  // namespace velmora::can
