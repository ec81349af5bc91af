/*
 * Builds and evaluates a shaft's motion as a list of constant-acceleration segments. Builder
 * appends ramps and cruises while tracking the state at the end of the last segment, and finish
 * moves the list into a Motion with a rest position and an end time. to_position, at_velocity and
 * linear each start a Builder from the current shaft state, and at(t) evaluates the segment that
 * contains t.
 */
#include "can/sim/motion_profile.hpp"

#include <cmath>
#include <limits>

namespace velmora::can {

namespace {
// Used as the length of an endless cruise and as the end time of a motion that never ends.
constexpr double kForever = std::numeric_limits<double>::infinity();

double sign_of(double x) { return x < 0.0 ? -1.0 : 1.0; }
}  // namespace

// Appends segments of constant acceleration, keeping the state at the end of the last one.
class Motion::Builder {
public:
    Builder(double t, ShaftState s) : t_(t), s_(s) {}

    // An infinite acceleration changes velocity at once and adds no segment. Otherwise the
    // duration is |change| / accel: a change of 600 deg/s at 1,200 deg/s² takes 0.5 s.
    void ramp_to(double velocity, double accel) {
        const double change = velocity - s_.velocity;
        if (change == 0.0) return;
        if (std::isinf(accel)) {
            s_.velocity = velocity;
            return;
        }
        const double a = std::copysign(accel, change);
        append(std::abs(change) / accel, a);
    }

    void cruise(double duration) {
        if (duration > 0.0) append(duration, 0.0);
    }

    void jump_to(double velocity) { s_.velocity = velocity; }

    Motion finish(double rest_position) && {
        Motion m(rest_position);
        m.segments_ = std::move(segments_);
        m.end_time_ = t_;
        return m;
    }

    const ShaftState& state() const { return s_; }

private:
    void append(double duration, double a) {
        segments_.push_back({t_, duration, s_.position, s_.velocity, a});
        t_ += duration;
        // An endless segment leaves the end state as it was, which keeps the tracked position
        // finite.
        if (std::isinf(duration)) return;
        s_.position += s_.velocity * duration + 0.5 * a * duration * duration;
        s_.velocity += a * duration;
    }

    double t_;
    ShaftState s_;
    std::vector<Segment> segments_;
};

Motion::Motion(double position) : rest_position_(position) {}

Motion Motion::to_position(double t, ShaftState from, double target, double max_speed,
                           double accel) {
    Builder b(t, from);
    // With no positive speed to travel at, the shaft only brakes and rests where braking ends.
    if (max_speed <= 0.0) {
        b.ramp_to(0.0, accel);
        return std::move(b).finish(b.state().position);
    }
    auto stopping_distance = [accel](double v) {
        return std::isinf(accel) ? 0.0 : v * v / (2.0 * accel);
    };
    // Moving away from the target, or too fast to stop before it: come to rest first.
    {
        const double d = target - b.state().position;
        const double v = b.state().velocity;
        if (v != 0.0 && (v * d < 0.0 || stopping_distance(v) > std::abs(d))) b.ramp_to(0.0, accel);
    }
    const double d = target - b.state().position;
    if (d == 0.0 && b.state().velocity == 0.0) return std::move(b).finish(target);
    const double dir = sign_of(d);
    const double distance = std::abs(d);
    const double start_speed = std::abs(b.state().velocity);
    double peak = max_speed;
    // This caps a move too short to reach max_speed at a triangular peak. Example: from rest with
    // accel 1,000 and distance 10, the peak is 100 deg/s, reached after 5 degrees, with the last 5
    // degrees spent braking.
    if (start_speed <= max_speed && !std::isinf(accel))
        peak = std::min(max_speed, std::sqrt(accel * distance + start_speed * start_speed / 2.0));
    b.ramp_to(dir * peak, accel);
    const double ramp_distance =
        std::abs(b.state().position - (target - d)) + stopping_distance(peak);
    b.cruise((distance - ramp_distance) / peak);
    b.ramp_to(0.0, accel);
    return std::move(b).finish(target);
}

Motion Motion::at_velocity(double t, ShaftState from, double velocity, double accel) {
    Builder b(t, from);
    b.ramp_to(velocity, accel);
    if (velocity == 0.0) return std::move(b).finish(b.state().position);
    b.cruise(kForever);
    Motion m = std::move(b).finish(0.0);
    // An infinite end time marks a motion that never comes to rest.
    m.end_time_ = kForever;
    return m;
}

Motion Motion::linear(double t, ShaftState from, double target, double duration) {
    Builder b(t, from);
    if (duration > 0.0) {
        // Constant speed lands on the target exactly at t + duration; a duration of zero or less
        // adds no segment, so the shaft simply rests at the target.
        b.jump_to((target - from.position) / duration);
        b.cruise(duration);
    }
    b.jump_to(0.0);
    return std::move(b).finish(target);
}

ShaftState Motion::at(double t) const {
    if (!moving(t)) return {rest_position_, 0.0};
    for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
        if (t < it->start) continue;
        // Clamping dt holds the state at a segment's end for times past it.
        const double dt = std::min(t - it->start, it->duration);
        return {it->position + it->velocity * dt + 0.5 * it->accel * dt * dt,
                it->velocity + it->accel * dt};
    }
    // Before the first segment: the motion has not begun.
    return segments_.empty() ? ShaftState{rest_position_, 0.0}
                             : ShaftState{segments_.front().position, segments_.front().velocity};
}

}  // namespace velmora::can
