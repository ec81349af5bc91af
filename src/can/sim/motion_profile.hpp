// The motion of one simulated drive shaft: piecewise constant acceleration in real time.
#pragma once

#include <vector>

namespace velmora::can {

// Positions in motor degrees, velocities in degrees/s, accelerations in degrees/s², times in s.
// An infinite acceleration changes speed at once (acceleration code 0).
struct ShaftState {
    double position = 0.0;
    double velocity = 0.0;
};

class Motion {
public:
    // Standing still at `position` for ever.
    explicit Motion(double position = 0.0);

    // From `from` at time `t`: to `target` and rest, capped at `max_speed`, ramping at `accel`.
    static Motion to_position(double t, ShaftState from, double target, double max_speed,
                              double accel);
    // From `from` at time `t`: ramp to `velocity` and keep it for ever (0 comes to rest).
    static Motion at_velocity(double t, ShaftState from, double velocity, double accel);
    // From `from` at time `t`: straight to `target` at constant speed, arriving after `duration`.
    static Motion linear(double t, ShaftState from, double target, double duration);

    ShaftState at(double t) const;
    bool moving(double t) const { return t < end_time_; }

private:
    struct Segment {
        double start;
        double duration;  // may be infinite: a cruise without end
        double position;
        double velocity;
        double accel;
    };
    class Builder;

    std::vector<Segment> segments_;
    double end_time_ = 0.0;
    double rest_position_ = 0.0;
};

}  // namespace velmora::can
