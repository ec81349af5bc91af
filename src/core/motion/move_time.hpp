// How long one drive needs to turn its shaft through an angle, starting and
// ending at rest: it ramps at the rate its acceleration code stands for and
// cruises at no more than a speed cap.
#pragma once

namespace velmora::core {

// The drive gains 1 rpm every (256 - code) x 50 microseconds.
double acceleration_of_code(double acc_code);  // rpm per second

// Seconds for `degree` motor degrees (> 0) at acceleration code `acc_code`
// (below 256) capped at `v_rpm` (> 0). Throws std::domain_error outside that
// domain, where the model has no meaning.
double move_time(double degree, double acc_code, double v_rpm);

}  // namespace velmora::core
