// The controller core driving the simulated arm with no Python at all: protocol
// details, the safety gate, read-back, homing with its time limit, zero parameters;
// and the rounding to hundredths that must match the host language's round(x, 2).
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "../simulated_arm.hpp"
#include "can/frame_text.hpp"
#include "can/pcan_api.hpp"
#include "can/status.hpp"
#include "core/arm/motion_units.hpp"
#include "core/drive/homing.hpp"
#include "core/drive/readback.hpp"
#include "core/drive/safety_commands.hpp"
#include "core/drive/zero_parameters.hpp"
#include "core/messages/system_texts.hpp"
#include "core/motion/motion_drive_start.hpp"
#include "core/protocol/drive_commands.hpp"
#include "core/protocol/drive_replies.hpp"

namespace {

using namespace velmora;
using test::check_that;

// Both payloads are compared byte for byte, so any change to how the six fields are laid out, or
// to where the command is split between its two packets, fails here.
void protocol_details() {
    const auto packets = core::position_mode_packets({0, 30, 10, 800, 1, 0});
    check_that(packets.first == core::Payload{0xFD, 0x00, 0x00, 0x1E, 0x0A, 0x00, 0x00, 0x03},
               "first packet of a position command");
    check_that(packets.second == core::Payload{0xFD, 0x20, 0x01, 0x00, 0x6B},
               "second packet of a position command");
    // 2.675 is stored as 2.67499999999999982…, so the digit after the hundredths is a 4 and the
    // value rounds down even though its written form looks like a tie.
    check_that(core::round_to_hundredths(2.675) == 2.67, "2.675 is stored below the tie");
    // 0.125 is exact in binary, so it is a true tie; the hundredths digit 2 is even and stays.
    check_that(core::round_to_hundredths(0.125) == 0.12, "an exact tie goes to even");
    // 0.375 is also exact; its hundredths digit 7 is odd, so the tie goes up to 0.38.
    check_that(core::round_to_hundredths(0.375) == 0.38, "an exact tie goes to even, upwards");
    // Exact equality holds only if the conversion's result is itself already rounded to
    // hundredths.
    check_that(core::joint_degrees_from_count(12345, 25) == 2.71, "count 12345 at ratio 25");
    // Bytes are written in hex without zero padding, so 0x01 shows as "0x1".
    check_that(core::byte_text(std::vector<std::uint8_t>{0x01, 0x90}) == "0x1 0x90", "byte text");
}

// round(x, 2) as the host language gives it, worked out by that language: exact ties (0.125),
// values stored just below or above a tie (2.675, 0.015), signs, zeros, the smallest and largest
// doubles, and doubles too large to have hundredths.
struct Rounded {
    // The input, given as an exact bit pattern.
    double x;
    // What the host returns for round(x, 2), compared bit for bit, so the sign of a zero matters.
    double rounded;
};
// Hex float literals pin each double exactly, which decimal literals near a tie could not; the
// trailing comments give the host's shortest decimal form.
constexpr Rounded kHostRounding[] = {
    {0x1.5666666666666p+1, 0x1.55c28f5c28f5cp+1},          // 2.675 -> 2.67
    {0x1.0000000000000p-3, 0x1.eb851eb851eb8p-4},          // 0.125 -> 0.12
    {0x1.8000000000000p-2, 0x1.851eb851eb852p-2},          // 0.375 -> 0.38
    {0x1.4000000000000p-1, 0x1.3d70a3d70a3d7p-1},          // 0.625 -> 0.62
    {0x1.c000000000000p-1, 0x1.c28f5c28f5c29p-1},          // 0.875 -> 0.88
    {0x1.2000000000000p+0, 0x1.1eb851eb851ecp+0},          // 1.125 -> 1.12
    {-0x1.0000000000000p-3, -0x1.eb851eb851eb8p-4},        // -0.125 -> -0.12
    {-0x1.47ae147ae147bp-8, -0x1.47ae147ae147bp-7},        // -0.005 -> -0.01
    {0x1.47ae147ae147bp-8, 0x1.47ae147ae147bp-7},          // 0.005 -> 0.01
    {0x1.eb851eb851eb8p-7, 0x1.47ae147ae147bp-7},          // 0.015 -> 0.01
    {0x1.eb851eb851eb9p-7, 0x1.47ae147ae147bp-6},          // 0.015000000000000001 -> 0.02
    {0x1.999999999999ap-6, 0x1.eb851eb851eb8p-6},          // 0.025 -> 0.03
    {0x1.1eb851eb851ecp-5, 0x1.47ae147ae147bp-5},          // 0.035 -> 0.04
    {0x1.70a3d70a3d70ap-5, 0x1.47ae147ae147bp-5},          // 0.045 -> 0.04
    {0x1.0147ae147ae14p+0, 0x1.0000000000000p+0},          // 1.005 -> 1.0
    {0x1.0147ae147ae15p+0, 0x1.028f5c28f5c29p+0},          // 1.0050000000000001 -> 1.01
    {0x1.1d70a3d70a3d7p+0, 0x1.1c28f5c28f5c3p+0},          // 1.115 -> 1.11
    {0x1.2c28f5c28f5c3p+1, 0x1.2cccccccccccdp+1},          // 2.345 -> 2.35
    {0x1.8b0fcb4f1e4b4p+3, 0x1.8b33333333333p+3},          // 12.345678 -> 12.35
    {0x1.0624dd2f1a9fcp-8, 0x0.0p+0},                      // 0.004 -> 0.0
    {-0x1.0624dd2f1a9fcp-8, -0x0.0p+0},                    // -0.004 -> -0.0
    {-0x1.0624dd2f1a9fcp-10, -0x0.0p+0},                   // -0.001 -> -0.0
    {0x1.23d70a3d70a3dp-2, 0x1.1eb851eb851ecp-2},          // 0.285 -> 0.28
    {0x1.fd70a3d70a3d7p-1, 0x1.fae147ae147aep-1},          // 0.995 -> 0.99
    {0x1.3fd70a3d70a3dp+3, 0x1.3fae147ae147bp+3},          // 9.995 -> 9.99
    {0x1.8ffae147ae148p+6, 0x1.9000000000000p+6},          // 99.995 -> 100.0
    {0x1.90051eb851eb8p+6, 0x1.9000000000000p+6},          // 100.005 -> 100.0
    {0x1.0a66666666666p+3, 0x1.0a3d70a3d70a4p+3},          // 8.325 -> 8.32
    {0x1.45f851eb851ecp+7, 0x1.45fae147ae148p+7},          // 162.985 -> 162.99
    {0x1.53feb851eb852p+8, 0x1.5400000000000p+8},          // 339.995 -> 340.0
    {0x1.67feb851eb852p+8, 0x1.6800000000000p+8},          // 359.995 -> 360.0
    {-0x1.5666666666666p+1, -0x1.55c28f5c28f5cp+1},        // -2.675 -> -2.67
    {0x1.e240c8f5c28f6p+16, 0x1.e240ca3d70a3dp+16},        // 123456.785 -> 123456.79
    {0x1.56e1fc2f8f359p-997, 0x0.0p+0},                    // 1e-300 -> 0.0
    {0x0.0000000000001p-1022, 0x0.0p+0},                   // 5e-324 -> 0.0
    {-0x0.0000000000001p-1022, -0x0.0p+0},                 // -5e-324 -> -0.0
    {0x0.0p+0, 0x0.0p+0},                                  // 0.0 -> 0.0
    {-0x0.0p+0, -0x0.0p+0},                                // -0.0 -> -0.0
    {0x1.fffffffffffffp+51, 0x1.fffffffffffffp+51},        // 4503599627370495.5 -> itself
    {0x1.0000000000000p+53, 0x1.0000000000000p+53},        // 2**53 -> itself
    {0x1.1c37937e08001p+53, 0x1.1c37937e08001p+53},        // 1.0000000000000002e+16 -> itself
    {0x1.fffffffffffffp+1023, 0x1.fffffffffffffp+1023},    // the largest double -> itself
    {-0x1.fffffffffffffp+1023, -0x1.fffffffffffffp+1023},  // and its negative
};

// round(x, 2) worked out another way: the double's exact decimal expansion (which the C library
// prints digit for digit), cut after the hundredths, half to even on what follows, and read
// back as the nearest double.
double rounded_by_digits(double x) {
    // An infinity or NaN prints with no decimal point, so the find below would have nothing to
    // find.
    if (!std::isfinite(x)) return x;
    // 1600 bytes holds any double at 1100 places: the largest has 309 integer digits, and the
    // smallest subnormal, 2^-1074, has exactly 1074 decimal places, so no double's expansion is
    // cut short.
    static char text[1600];
    std::snprintf(text, sizeof text, "%.1100f", x);
    std::string digits(text);
    // The point is always present for finite values; digits keeps the sign, the integer part and
    // two decimals.
    const std::size_t point = digits.find('.');
    // rest holds every digit after the hundredths, e.g. for 2.675 it starts "4999…", for 0.125 it
    // is "5000…".
    const std::string rest = digits.substr(point + 3);
    digits.resize(point + 3);
    // Searching from index 1 skips the first dropped digit; npos means every digit after it is
    // zero.
    const std::size_t tail = rest.find_first_not_of('0', 1);
    // Above half when the first dropped digit is 6 to 9, or a 5 with anything non-zero after it.
    const bool above_half = rest[0] > '5' || (rest[0] == '5' && tail != std::string::npos);
    // Only a 5 followed by zeros all the way is an exact tie.
    const bool tie = rest[0] == '5' && tail == std::string::npos;
    // The digits hold the magnitude with the sign in front, so adding a hundredth moves away from
    // zero for negatives as well: 0.375 ties on the odd 7 and becomes 0.38, 0.125 ties on the even
    // 2 and stays.
    if (above_half || (tie && (digits.back() - '0') % 2 == 1)) {
        // Walks from the last character leftwards; after the final test at i == 0 the decrement
        // wraps i to npos.
        std::size_t i = digits.size();
        while (i-- > 0) {  // add one hundredth, carrying leftwards
            // The point and a leading minus are passed over, so the carry reaches the integer
            // digits.
            if (digits[i] == '.' || digits[i] == '-') continue;
            // A digit below 9 takes the carry and ends the walk, leaving i at that digit.
            if (digits[i] != '9') {
                ++digits[i];
                break;
            }
            // A 9 becomes 0 and the carry moves one place left.
            digits[i] = '0';
        }
        // i is npos only when every digit was a 9 and turned to 0; the new leading 1 goes after a
        // minus sign if there is one.
        if (i == std::string::npos) digits.insert(x < 0 ? 1 : 0, "1");  // 99.995 -> 100.00
    }
    // strtod gives the nearest double to the cut text; "-0.00" reads back as -0.0, which keeps the
    // sign the table expects for -0.004.
    return std::strtod(digits.c_str(), nullptr);
}

// Comparing bit patterns tells 0.0 from -0.0, which == would not.
bool same_double(double a, double b) {
    // NaNs are treated as the same even though they never compare equal with ==.
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

// Checks the implementation against the host's table, the digit reference against the same table,
// and then the implementation against the reference on many generated doubles.
void rounding_as_the_host_does() {
    for (const Rounded& r : kHostRounding) {
        // %.17g gives enough digits to tell any two doubles apart in the message.
        if (!same_double(core::round_to_hundredths(r.x), r.rounded)) {
            std::printf("round(%.17g, 2): %.17g, the host gives %.17g\n", r.x,
                        core::round_to_hundredths(r.x), r.rounded);
            // One failure is counted per wrong entry, after its values are printed.
            check_that(false, "rounds to hundredths as the host does");
        }
        // Holding the reference to the host's values is what makes the random comparison below
        // meaningful.
        check_that(same_double(rounded_by_digits(r.x), r.rounded),
                   "the reference by digits agrees with the host");
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    check_that(core::round_to_hundredths(inf) == inf && core::round_to_hundredths(-inf) == -inf,
               "an infinity stays itself, as with the host");
    check_that(std::isnan(core::round_to_hundredths(std::numeric_limits<double>::quiet_NaN())),
               "not a number stays so");

    // Many more, against the reference: joint angles, values on and beside the ties of the
    // hundredths, and doubles of every size.
    std::mt19937_64 random(20251);
    // Angles in [0, 360), the range joint readings fall in.
    std::uniform_real_distribution<double> angle(0.0, 360.0);
    // Up to a hundred million hundredths either way, so the ties reach about ±1,000,000.005.
    std::uniform_int_distribution<std::int64_t> hundredths(-100'000'000, 100'000'000);
    // How many doubles to step away from a tie, in either direction; zero keeps the tie itself.
    std::uniform_int_distribution<int> beside(-2, 2);
    // Counts every mismatch; only the first five are printed, since the post-increment is below 5
    // just for counts 0 to 4.
    std::size_t differing = 0;
    const auto compare = [&](double x) {
        // The reference is called only when the two differ, to keep the loop cheap.
        if (!same_double(core::round_to_hundredths(x), rounded_by_digits(x)) && differing++ < 5) {
            std::printf("round(%a, 2): %a, by its digits %a\n", x, core::round_to_hundredths(x),
                        rounded_by_digits(x));
        }
    };
    // Three comparisons per pass, 20,000 passes: the 60,000 doubles named in the check.
    for (int i = 0; i < 20'000; ++i) {
        compare(angle(random));
        // (n + 1/2) hundredths, and its neighbouring doubles.
        const double tie = (static_cast<double>(hundredths(random)) + 0.5) / 100.0;
        // The division is itself rounded, so the starting value is the double nearest the tie,
        // which may sit just above or below it.
        double near = tie;
        // step counts down towards zero from either side, making |step| calls to nextafter.
        for (int step = beside(random); step != 0; step += step > 0 ? -1 : 1) {
            // Each call moves one double towards +inf or -inf by the sign of the remaining step.
            near = std::nextafter(near, step > 0 ? inf : -inf);
        }
        compare(near);
        // Random bit patterns cover every exponent, subnormals, infinities and NaNs; both sides
        // return non-finite values unchanged and same_double pairs NaNs.
        compare(std::bit_cast<double>(random()));
    }
    check_that(differing == 0, "60,000 doubles round as their decimal digits say");
}

// The passage lives only until the end of the return statement, so each verdict is taken on a
// fresh passage.
core::GateVerdict verdict(core::FrameGate& gate, std::uint8_t code, core::Priority priority,
                          std::optional<core::StopTicket> ticket = std::nullopt) {
    return core::FrameGate::Passage(gate, code, priority, ticket).verdict();
}

// Exercises the gate's verdicts during a stop and while position commands are between their
// packets.
void safety_gate() {
    core::FrameGate gate;
    check_that(verdict(gate, core::fc::kGripper, core::Priority::Normal) == core::GateVerdict::Pass,
               "commands pass without a stop");
    // From here until the end of the function the stop stays active.
    gate.set_emergency_stop_active(true);
    check_that(
        verdict(gate, core::fc::kGripper, core::Priority::Normal) == core::GateVerdict::Refused,
        "commands are refused during a stop");
    // The immediate stop is the exception that must get through a stop.
    check_that(
        verdict(gate, core::fc::kImmediateStop, core::Priority::Normal) == core::GateVerdict::Pass,
        "the immediate stop passes a stop");
    {
        // Two overlapping in-flight marks test that the gate counts them rather than holding one
        // flag.
        const core::FrameGate::InFlight first(gate);
        {
            // This one closes at once, yet the query must still wait on the first.
            const core::FrameGate::InFlight second(gate);
        }
        // A low-priority query is deferred, not refused, and only while a position command is
        // open.
        check_that(verdict(gate, core::fc::kPositionQuery, core::Priority::Low) ==
                       core::GateVerdict::Deferred,
                   "a query waits while any position command is between its packets");
    }
    // Both marks are gone here, so no high-priority write remains open.
    check_that(!gate.high_priority_write(), "the gate reopens after the last position command");
}

void system_texts() {
    using core::Language;
    using core::Text;
    // Fields are matched by name, so their order in the list does not matter.
    check_that(core::render_text(Text::kHomingTimedOut, Language::English,
                                 {{"addr", std::string("0x300")}, {"limit", std::string("1")}}) ==
                   "Homing of motor 0x300 did not finish within 1 s; homing aborted.",
               "fields are filled by name");
    // The same fields fill the Chinese wording of the same text.
    check_that(core::render_text(Text::kHomingTimedOut, Language::Chinese,
                                 {{"addr", std::string("0x300")}, {"limit", std::string("1")}}) ==
                   "电机 0x300 回零未在 1 秒内完成，回零中止。",
               "the same text in Chinese");
    // A list of angles prints in the host's list form: reals keep ".0", a missing value prints as
    // None.
    check_that(core::render_text(Text::kRos2Error, Language::English,
                                 {{"error", core::AngleList{2.5, std::nullopt, 18.0}}}) ==
                   "直线运动执行出错: [2.5, None, 18.0]",
               "reals print as the host prints them, missing ones as None");
    // Where the host switches to an exponent, and where the shorter form would differ from it.
    const std::pair<double, const char*> reals[] = {
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {0.00012345, "0.00012345"},
        {0.1 + 0.2, "0.30000000000000004"},
        {5.0, "5.0"},
        {-0.0, "-0.0"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.0, "1234567890123456.0"},
        {1e16, "1e+16"},
        {1.5e300, "1.5e+300"},
    };
    // Each real must match the host's printing: an exponent below 1e-4 and from 1e16 upward, the
    // full shortest digits otherwise, and ".0" on whole values.
    for (const auto& [value, shown] : reals) {
        // The expected text is the template's prefix followed by the number as shown in the table.
        check_that(core::render_text(Text::kRos2Error, Language::English, {{"error", value}}) ==
                       std::string("直线运动执行出错: ") + shown,
                   "a real prints as the host prints it");
    }
    // A real written to two decimals, and a number the host holds as an integer when whole.
    const std::pair<std::string, const char*> written[] = {
        {core::fixed_text(-std::numeric_limits<double>::quiet_NaN(), 2), "nan"},
        {core::fixed_text(-0.004, 2), "-0.00"},
        {core::fixed_text(0.125, 2), "0.12"},
        {core::fixed_text(-std::numeric_limits<double>::infinity(), 2), "-inf"},
        {core::number_text(150.0), "150"},
        {core::number_text(1e20), "100000000000000000000"},
        {core::number_text(-0.0), "-0.0"},
        {core::number_text(0.0001), "0.0001"},
        {core::number_text(70000.5), "70000.5"},
        {core::number_text(-std::numeric_limits<double>::quiet_NaN()), "nan"},
    };
    // fixed_text drops the sign of NaN but keeps it on -0.00 and -inf, and rounds 0.125 half to
    // even; number_text writes whole values like 150 and 1e20 without a point, but -0.0 keeps its
    // ".0".
    for (const auto& [text, shown] : written) {
        check_that(text == shown, "a number is written as the host formats it");
    }
    // A field with no value is left as its placeholder in braces, not removed.
    check_that(
        core::render_text(Text::kRos2Error, Language::English, {}) == "直线运动执行出错: {error}",
        "a field without a value shows as written");
    // Casting every index below kTextCount relies on Text's values running from zero without gaps.
    for (std::size_t t = 0; t < core::kTextCount; ++t) {
        // Each entry must have both a Chinese and an English form.
        const auto& entry = core::text_entry(static_cast<Text>(t));
        check_that(!entry.zh.empty() && !entry.en.empty(), "every text exists in both languages");
    }
}

void moments_on_the_clock() {
    // Host clock readings are seconds since the clock's epoch: hours after boot, not a delay.
    const auto two_hours = core::after(core::Clock::time_point(), core::Seconds{7200});
    // The default time point is the clock's epoch, so 7200 seconds after it is exactly two hours.
    check_that(two_hours.time_since_epoch() == std::chrono::hours(2),
               "a moment two hours after boot");
    // A negative delay is clamped to zero instead of moving the moment back.
    check_that(
        core::after(core::Clock::time_point(), core::Seconds{-1}) == core::Clock::time_point(),
        "a negative delay is no delay");
    // The limit is inclusive: 3600 seconds has no fault, 3601 has one.
    check_that(core::delay_fault(core::Seconds{3601}).has_value() &&
                   !core::delay_fault(core::Seconds{3600}),
               "start delays longer than an hour are refused");
}

// A ticket taken before a stop is cancelled by it: its wait ends early and its frames stay refused
// even after the stop is released.
void stop_cancels_planned_work() {
    core::FrameGate gate;
    // Taken before any stop, so the stop raised below cancels it.
    const core::StopTicket planned = gate.ticket();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The 50 ms delay makes sure the main thread is already waiting when the stop is raised.
        gate.raise_emergency_stop(core::Seconds{0.5});
    });
    const auto start = core::Clock::now();
    // The wait returns false when its ticket is cancelled; the 10-second deadline only bounds the
    // test if cancelling fails.
    const bool due = gate.wait_until(start + std::chrono::seconds(10), planned);
    const auto waited = core::Clock::now() - start;
    stopper.join();
    // Finishing well under a second shows the stop woke the wait instead of letting it run to its
    // deadline.
    check_that(!due && waited < std::chrono::seconds(1),
               "a stop ends the wait of planned work at once");
    // Releasing the stop does not revive the earlier ticket.
    gate.set_emergency_stop_active(false);
    check_that(verdict(gate, core::fc::kPositionMode, core::Priority::Normal, planned) ==
                   core::GateVerdict::Refused,
               "work planned before a stop stays refused after its release");
    // A ticket taken after the release belongs to no stop and passes.
    check_that(verdict(gate, core::fc::kPositionMode, core::Priority::Normal, gate.ticket()) ==
                   core::GateVerdict::Pass,
               "work planned after the release passes");
    // With nothing cancelling it, the wait returns true once its 5 ms deadline comes.
    check_that(gate.wait_until(core::Clock::now() + std::chrono::milliseconds(5), gate.ticket()),
               "a wait nothing cancels comes due");

    // A stop waits for a frame already past the gate, but not for its own thread's.
    std::optional<core::FrameGate::Passage> passing;
    // This passage is opened on the same thread that raises the stop next.
    passing.emplace(gate, core::fc::kPositionMode, core::Priority::Normal, std::nullopt);
    // true means the stop did not run out of time waiting, since a passage on the raising thread
    // is not waited for.
    check_that(gate.raise_emergency_stop(core::Seconds{0.5}),
               "a stop from inside a write does not wait on it");
    // The stop is lifted so the writer thread below can enter its own passage.
    gate.set_emergency_stop_active(false);
    std::atomic<bool> inside{false};
    std::atomic<bool> handed_on{false};
    std::thread writer([&] {
        const core::FrameGate::Passage other(gate, core::fc::kPositionMode, core::Priority::Normal,
                                             std::nullopt);
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        handed_on = true;
    });
    // Closing this thread's passage leaves the writer's as the only open one when the stop is
    // raised.
    passing.reset();
    while (!inside) std::this_thread::yield();
    // Two seconds comfortably covers the writer's 100 ms inside its passage.
    check_that(gate.raise_emergency_stop(core::Seconds{2}),
               "the stop sees the passing frame through");
    // handed_on is set before the writer's passage closes, so seeing it true shows the raise
    // blocked until that passage ended.
    check_that(handed_on.load(), "and waits until it has been handed on");
    writer.join();
}

// What a stop does with frames it cannot wait for, and which passages are its own.
void stop_holds_past_its_wait() {
    using namespace std::chrono_literals;
    {
        // Another thread's write outlasts the wait: the stop goes ahead, and the write
        // learns, when it leaves, that its drive needs the stop again.
        core::FrameGate gate;
        // Filled in by the writer thread; read only after join.
        std::optional<bool> overdue;
        std::atomic<bool> inside{false};
        std::atomic<bool> wait_over{false};
        std::thread writer([&] {
            core::FrameGate::Passage passage(gate, core::fc::kPositionMode, core::Priority::Normal,
                                             std::nullopt);
            // Only after this does the main thread raise the stop, so the passage is surely open
            // when the stop looks.
            inside.store(true);
            while (!wait_over.load()) std::this_thread::yield();
            // The stop has given up on this passage by now, since wait_over is set only after the
            // raise returns.
            check_that(!passage.cleared(), "a write the stop gave up on is no longer clear");
            // leave() reports whether the drive needs the stop sent again.
            overdue = passage.leave();
        });
        while (!inside.load()) std::this_thread::yield();
        // 30 ms runs out because the writer is held inside until wait_over, which is set only
        // after this call returns.
        check_that(!gate.raise_emergency_stop(core::Seconds{0.03}), "the wait runs out");
        wait_over.store(true);
        writer.join();
        // Read after join, so the writer's store is visible here.
        check_that(overdue == std::optional(true), "the late write is overdue");
        gate.set_emergency_stop_active(false);
        // Entered after the release, so it is not affected by the earlier stop.
        core::FrameGate::Passage later(gate, core::fc::kPositionMode, core::Priority::Normal,
                                       std::nullopt);
        // A fresh passage is cleared and leaves without being overdue.
        check_that(later.cleared() && !later.leave(), "a write after the release is not");
    }
    {
        // The stop's own thread is inside a write: that write is overdue, not waited for.
        core::FrameGate gate;
        // Still open when the stop is raised on this same thread.
        core::FrameGate::Passage own(gate, core::fc::kPositionMode, core::Priority::Normal,
                                     std::nullopt);
        // The only open passage is the stop's own, so there is nothing to wait for.
        check_that(gate.raise_emergency_stop(core::Seconds{0.5}), "nothing else to wait for");
        // The stop is still active, and the write it interrupted must report itself overdue.
        check_that(own.leave(), "the write the stop was raised from is overdue");
        // An immediate stop frame may enter while the stop holds.
        core::FrameGate::Passage stop_frame(gate, core::fc::kImmediateStop, core::Priority::Normal,
                                            std::nullopt);
        // The stop frame itself is never overdue.
        check_that(!stop_frame.leave(), "a stop frame never is");
    }
    {
        // Passages are counted per gate: this thread's write on one controller does not
        // excuse another thread's write on the controller being stopped.
        core::FrameGate mine;
        // The gate the stop is raised on; mine only holds this thread's unrelated passage.
        core::FrameGate stopped;
        std::atomic<bool> inside{false};
        std::atomic<bool> handed_on{false};
        std::thread writer([&] {
            const core::FrameGate::Passage passage(stopped, core::fc::kPositionMode,
                                                   core::Priority::Normal, std::nullopt);
            inside.store(true);
            std::this_thread::sleep_for(80ms);
            handed_on.store(true);
        });
        while (!inside.load()) std::this_thread::yield();
        // Opened on a different gate, so it must not make this thread count as inside stopped's
        // write.
        const core::FrameGate::Passage elsewhere(mine, core::fc::kPositionMode,
                                                 core::Priority::Normal, std::nullopt);
        // Two seconds is well past the writer's 80 ms, so the raise returns true only after
        // waiting for it.
        check_that(stopped.raise_emergency_stop(core::Seconds{2}), "the other write is waited for");
        check_that(handed_on.load(), "until it has been handed on");
        writer.join();
    }
    {
        // A call's ticket is taken when the outermost call enters; calls inside it share it.
        core::FrameGate gate;
        // The outermost call on this thread takes its ticket here, before the stop.
        const core::FrameGate::CallScope outer(gate);
        // No passages are open, so the raise has nothing to wait for.
        gate.raise_emergency_stop(core::Seconds{0.1});
        gate.set_emergency_stop_active(false);
        // Opened after the release, yet it takes the outer call's ticket and so is cancelled.
        const core::FrameGate::CallScope inner(gate);
        check_that(gate.cancelled(inner.ticket()),
                   "a call made inside one asked for before a stop is cancelled too");
        std::thread other([&] {
            // A different thread has no enclosing call and takes a new ticket, after the release.
            const core::FrameGate::CallScope fresh(gate);
            check_that(!gate.cancelled(fresh.ticket()), "another thread's call is its own");
        });
        other.join();
    }
    {
        // A call entered while a stop holds is that stop's: its release resumes none of it.
        core::FrameGate gate;
        // The stop is raised before the call is entered and stays active until the release below.
        gate.raise_emergency_stop(core::Seconds{0.1});
        std::optional<core::StopTicket> during;
        {
            const core::FrameGate::CallScope call(gate);
            // call_ticket is empty outside a call, so it is read inside the scope.
            during = gate.call_ticket();
        }
        gate.set_emergency_stop_active(false);
        // The ticket stays cancelled after the release, and announces_cancelled also holds for it.
        check_that(during && gate.cancelled(*during) && gate.announces_cancelled(*during),
                   "a call entered during a stop stays refused after the release, and says so");
        // The call's scope has closed, so the thread holds no call ticket any more.
        check_that(!gate.call_ticket(), "outside every call the thread has no call's ticket");
        // With that ticket, an ordinary command is refused even though the stop was released.
        check_that(verdict(gate, core::fc::kGripper, core::Priority::Normal, during) ==
                       core::GateVerdict::Refused,
                   "its frames are refused");
        // The stop frame still passes on the same ticket.
        check_that(verdict(gate, core::fc::kImmediateStop, core::Priority::Normal, during) ==
                       core::GateVerdict::Pass,
                   "but not the stop frame");
    }
}

// Runs the real controller code against the simulated arm: moving and reading back, homing, a
// silent joint, zero parameters, a stop during homing and the whole stop sequence.
void on_the_simulated_arm() {
    // Holds the simulated arm, the link to it and a sink that records every text the controller
    // emits.
    test::SimulatedArmLink bench;
    const auto& arm = bench.arm;
    auto& link = bench.link;
    // Short homing keeps the homing checks below fast.
    arm->set_homing_duration(0.02);

    // A position command to joint 1 only, so every other joint should read back 0.
    link.position_mode(core::kMotorAddress[0], {0, 60, 0, 800, 1, 0});
    // Until the drive has taken the command and come to rest at its target.
    const auto at_rest = [&] {
        const auto drive = arm->drive(core::kMotorAddress[0]);
        return drive.target && !drive.moving;
    };
    // The wait is capped at five seconds; a timeout shows up as a failed read-back check.
    const auto until = core::Clock::now() + std::chrono::seconds(5);
    while (!at_rest() && core::Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Angles are read through the link with a 0.05 s wait, as the controller does.
    const auto angles =
        core::read_motor_angles(link, core::Seconds{0.05}, core::kMotorAddress, core::kJointRatios);
    // Exact comparison relies on read-back angles being rounded to hundredths.
    check_that(angles && (*angles)[0] == 3.6 && (*angles)[5] == 0.0,
               "joint 1 read back at 3.6 degrees");

    // optional(true) means every joint reported home within five seconds.
    check_that(core::sequential_home_all(link, core::Seconds{5.0}, core::kMotorAddress) ==
                   std::optional(true),
               "all joints home");
    // A tolerance is used since the simulated position need not be exactly zero.
    check_that(std::abs(arm->drive(core::kMotorAddress[0]).position) < 1e-6,
               "joint 1 stands at zero");

    // A silent joint sends no replies, so homing and read-back both have to time out on it.
    arm->set_silent(core::kMotorAddress[2], true);
    const auto start = core::Clock::now();
    // optional(false) means homing started but gave up; the limit is 0.5 s.
    check_that(core::sequential_home_all(link, core::Seconds{0.5}, core::kMotorAddress) ==
                   std::optional(false),
               "homing gives up on a silent joint");
    // The bound allows for slack over the 0.5 s limit while still catching an unbounded wait.
    check_that(core::Clock::now() - start < std::chrono::seconds(3), "within its time limit");
    // Exactly one text: a single explanation, no repeats.
    check_that(bench.sink.texts().size() == 1, "and says why");
    // One missing joint empties the whole reading instead of giving partial angles.
    check_that(!core::read_motor_angles(link, core::Seconds{0.01}, core::kMotorAddress,
                                        core::kJointRatios),
               "a silent joint loses the read-back");
    // Joint 3 answers again for the remaining steps.
    arm->set_silent(core::kMotorAddress[2], false);

    const auto zero = core::read_zero_parameters(link, core::kMotorAddress[0]);
    // Two collision-current values are expected from joint 1.
    check_that(zero && zero->collision_current.size() == 2, "zero parameters read out");

    // A stop raised while homing runs ends it; its release resumes nothing of it. Homing
    // lasts long enough that the stop meets the first joint's, however late it comes.
    arm->set_homing_duration(3.0);
    // Only this run's frames should be counted below.
    arm->clear_log();
    // The count is compared below to confirm homing adds just one text.
    const std::size_t said_before = bench.sink.texts().size();
    // Waits until the first homing frame has been sent, raises the stop, holds it 100 ms and then
    // releases it.
    std::thread stopper([&] {
        const auto sent_homing = [&] {
            for (const auto& f : arm->log()) {
                if (f.frame.data[0] == core::fc::kHoming) return true;
            }
            return false;
        };
        // Bounds the wait so a homing frame that never appears cannot hang the test.
        const auto give_up = core::Clock::now() + std::chrono::seconds(10);
        while (!sent_homing() && core::Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        link.gate().raise_emergency_stop(core::Seconds{0.5});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        link.gate().set_emergency_stop_active(false);
    });
    // Homing reports false once the stop ends it.
    check_that(core::sequential_home_all(link, core::Seconds{5.0}, core::kMotorAddress) ==
                   std::optional(false),
               "a stop ends homing");
    stopper.join();
    // Leaves time after the release for any homing frame that would still be sent to reach the
    // log.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    int homing_commands = 0;
    // Counts frames whose first data byte is the homing code.
    for (const auto& f : arm->log()) homing_commands += f.frame.data[0] == core::fc::kHoming;
    // One frame means only the first joint was sent homing; the release resumed none of the rest.
    check_that(homing_commands == 1,
               "no joint after the first is sent homing, even after the release");
    const auto texts = bench.sink.texts();
    // Exactly one new text, carrying the reason homing ended.
    check_that(
        texts.size() == said_before + 1 && texts.back().find("急停结束了回零") != std::string::npos,
        "and homing says why it ended");
    arm->set_homing_duration(0.02);

    // The stop's whole sequence, with a host that has no stop of its own.
    struct Host final : core::StopHost {
        // The stop host's reading goes through the same link as the test.
        core::DriveLink& link;
        std::optional<core::JointValues> reading;
        // Set when remember_reading is called, even if the read fails.
        bool read_back = false;
        explicit Host(core::DriveLink& l) : link(l) {}
        bool reach_bus() override { return true; }
        // Reports that the host has no stop of its own.
        bool host_stop() override { return false; }
        core::JointAddresses addresses() override { return core::kMotorAddress; }
        bool remember_reading() override {
            read_back = true;
            // Reads through the same link, so it exercises read-back while the stop holds.
            reading = core::read_motor_angles(link, core::Seconds{0.05}, core::kMotorAddress,
                                              core::kJointRatios);
            return reading.has_value();
        }
        // Records the call so the test can confirm it never happened.
        void forget_position() override { forgotten = true; }
        bool forgotten = false;
    } host(link);
    // Any new text here would mean some drive did not take the stop.
    const std::size_t texts_before = bench.sink.texts().size();
    core::set_emergency_stop(link, true, host);
    // No new text means no drive reported a missing stop.
    check_that(bench.sink.texts().size() == texts_before, "every drive got the stop");
    // The stop's announcement is counted once, not on every drive.
    check_that(bench.sink.said(core::MessageKey::kEmergencyOn) == 1, "the stop is announced");
    const auto frames = arm->log();
    // Searching each drive's log backwards from the end finds its latest frame, which must be the
    // immediate stop.
    for (std::uint32_t address : core::kMotorAddress) {
        const auto last = std::find_if(frames.rbegin(), frames.rend(),
                                       [&](const auto& f) { return f.frame.id == address; });
        check_that(last != frames.rend() && last->frame.data[0] == core::fc::kImmediateStop,
                   "the drive's last frame is its stop");
    }
    // The refusal shows up as the sink's latest key.
    link.gripper(true);
    check_that(!bench.sink.keys().empty() &&
                   bench.sink.keys().back() == core::MessageKey::kEmergencyIgnore,
               "the gripper is refused during a stop");
    // Queries still pass while the stop holds.
    check_that(
        core::read_motor_angles(link, core::Seconds{0.05}, core::kMotorAddress, core::kJointRatios)
            .has_value(),
        "the read-back works during a stop");
    // Releasing through the same host.
    core::set_emergency_stop(link, false, host);
    // The gate must be open again and the release announced once.
    check_that(!link.gate().emergency_stop_active() &&
                   bench.sink.said(core::MessageKey::kEmergencyOff) == 1,
               "the release lifts the stop");
    // By the end of the stop and its release the reading was taken and succeeded, and the position
    // was never forgotten.
    check_that(host.read_back && host.reading.has_value() && !host.forgotten,
               "and the angles are read back");
}

// The texts the CAN adapter's Python face prints, made without Python.
void adapter_texts() {
    // The message type is set to the extended constant, which prints as 0x02.
    can::Frame frame{.id = 0x601, .len = 2, .msgtype = can::kMessageExtended};
    // Only two data bytes are set; the other six stay zero from the initialiser.
    frame.data[0] = 0x36;
    frame.data[1] = 0x6B;
    // All eight data bytes are printed whatever len says, the unused ones as 0x00.
    check_that(can::frame_text(frame) ==
                   "TPCANMsg(ID=0x601, LEN=2, MSGTYPE=0x02, DATA=(0x36, 0x6B, 0x00, 0x00, 0x00, "
                   "0x00, 0x00, 0x00))",
               "a frame shows all eight bytes, whatever its length");
    // A known status is shown by its constant's name.
    check_that(can::status_name(can::kStatusTransmitFailed) == "PCAN_ERROR_XMTFULL",
               "a status by its constant's name");
    // A number with no name is shown by its value in upper-case hex.
    check_that(can::status_name(0x1A) == "status 0x1A", "a number that is no status by its value");
    // The known reason is appended in parentheses to the status's meaning.
    check_that(can::status_meaning(can::kStatusHardwareNotFound, "can4: no such device") ==
                   "hardware not found: no CAN interface for this channel (can4: no such device)",
               "the meaning carries why, when that is known");
    // An unknown status has no meaning and no reason to add.
    check_that(can::status_meaning(0x1A) == "unknown status", "an unknown number means nothing");
    // The version is written in decimal, up to the largest 32-bit unsigned value, 4294967295.
    check_that(std::string_view(can::native_api_capsule_name(1).data()) ==
                       "velmora_servodeck.PCANBasic._native_api.v1" &&
                   std::string_view(can::native_api_capsule_name(40).data()) ==
                       "velmora_servodeck.PCANBasic._native_api.v40" &&
                   std::string_view(can::native_api_capsule_name(4294967295u).data()) ==
                       "velmora_servodeck.PCANBasic._native_api.v4294967295",
               "the adapter's capsule is named for the version of its interface");
}

}  // namespace

// Passing a group's name as the first argument runs only that group, so each can be registered and
// run as its own test.
int main(int argc, char** argv) {
    // Groups run in the listed order, all sharing one tally of checks.
    return test::run_groups(argc, argv,
                            {{"protocol", protocol_details},
                             {"rounding", rounding_as_the_host_does},
                             {"gate", safety_gate},
                             {"cancel", stop_cancels_planned_work},
                             {"clock", moments_on_the_clock},
                             {"texts", system_texts},
                             {"adapter_texts", adapter_texts},
                             {"holds", stop_holds_past_its_wait},
                             {"arm", on_the_simulated_arm}});
}
