// Feeds the kinematics library random and hostile inputs under AddressSanitizer and UBSan:
// reachable poses, poses with NaN, infinite and huge entries, rotations that are not
// orthonormal, and joint vectors of the same kinds. The solution buffer is exactly 8 rows on
// the heap, so a write past it is reported.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>

#include "kinsolve.hpp"

namespace {
constexpr double kPi = 3.141592653589793;

class Hostile {
public:
    explicit Hostile(std::uint64_t seed) : rng_(seed) {}

    // Mostly ordinary values; sometimes NaN, +-inf, huge, tiny or exactly special.
    double value(double scale) {
        switch (pick_(rng_)) {
            case 0:
                return std::numeric_limits<double>::quiet_NaN();
            case 1:
                return std::numeric_limits<double>::infinity();
            case 2:
                return -std::numeric_limits<double>::infinity();
            case 3:
                return (coin_(rng_) ? 1 : -1) * std::pow(10.0, 300 * unit_(rng_));
            case 4:
                return (coin_(rng_) ? 1 : -1) * std::numeric_limits<double>::denorm_min();
            case 5:
                return coin_(rng_) ? 0.0 : -0.0;
            case 6:
                return coin_(rng_) ? 1.0000001 : -1.0000001;
            default:
                return scale * (2 * unit_(rng_) - 1);
        }
    }
    bool rare() { return pick_(rng_) < 8; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * unit_(rng_); }
    int kind(int n) { return static_cast<int>(unit_(rng_) * n); }

private:
    std::mt19937_64 rng_;
    std::uniform_int_distribution<int> pick_{0, 63};
    std::uniform_int_distribution<int> coin_{0, 1};
    std::uniform_real_distribution<double> unit_{0.0, 1.0};
};
// Target whose wrist rotation W on the position branch of `joints` is the given matrix: with
// M the rotation that J1..J3 leave for the wrist, R' = M^T W in the solver frame.
void craft_wrist_target(const double* joints, const double* w, double* trans, double* rot) {
    const double c1 = std::cos(joints[0]), s1 = std::sin(joints[0]);
    const double c23 = std::cos(joints[1] + joints[2]), s23 = std::sin(joints[1] + joints[2]);
    const double m[9] = {s1, -c1, 0, -c1 * s23, -s1 * s23, -c23, c1 * c23, s1 * c23, -s23};
    double fk_rot[9];
    ikfast_compute_fk(joints, trans, fk_rot);
    for (int i = 0; i < 3; ++i) {
        double row[3];
        for (int j = 0; j < 3; ++j)
            row[j] = m[i] * w[j] + m[3 + i] * w[3 + j] + m[6 + i] * w[6 + j];
        rot[3 * i + 0] = -row[1];
        rot[3 * i + 1] = row[0];
        rot[3 * i + 2] = row[2];
    }
    // Same wrist centre, new flange direction.
    for (int i = 0; i < 3; ++i) trans[i] += 0.055 * (rot[3 * i + 2] - fk_rot[3 * i + 2]);
}

// Wrist rotations with the entry patterns of the solver's degenerate branches.
void hostile_wrist(Hostile& h, double* w) {
    for (int i = 0; i < 9; ++i) {
        const int k = h.kind(6);
        w[i] = k == 0   ? 0.0
               : k == 1 ? 1.0
               : k == 2 ? -1.0
               : k == 3 ? h.uniform(-3e-6, 3e-6)
                        : h.uniform(-1.2, 1.2);
    }
    switch (h.kind(4)) {
        case 0:
            w[2] = w[5] = w[6] = w[7] = 0.0;
            break;  // third row and column gone
        case 1:
            w[6] = w[7] = 0.0;
            break;  // J6 not readable
        case 2:
            w[2] = w[5] = 0.0;
            break;  // J4 not readable
        default:
            break;
    }
}
}  // namespace

int main(int argc, char** argv) {
    const long cases = argc > 1 ? std::atol(argv[1]) : 100000;
    Hostile h(20261214);
    auto solutions = std::make_unique<double[]>(kIkfastMaxSolutions * 6);
    long solved = 0, rows = 0;
    for (long i = 0; i < cases; ++i) {
        double joints[6], trans[3], rot[9], quat[4];
        for (double& j : joints) j = h.uniform(-kPi, kPi);
        ikfast_compute_fk(joints, trans, rot);
        switch (h.kind(5)) {
            case 0:  // reachable pose, untouched
                break;
            case 1:  // hostile entries sprinkled into the pose
                for (double& t : trans)
                    if (h.rare()) t = h.value(1.0);
                for (double& r : rot)
                    if (h.rare()) r = h.value(1.0);
                break;
            case 2:  // rotation from a quaternion of any length
                for (double& q : quat) q = h.value(2.0);
                ikfast_quat_to_rot(quat, rot);
                break;
            case 3:  // arbitrary matrix and position
                for (double& t : trans) t = h.value(0.6);
                for (double& r : rot) r = h.value(1.5);
                break;
            default: {  // a wrist rotation that drives the solver into its degenerate branches
                double w[9];
                hostile_wrist(h, w);
                craft_wrist_target(joints, w, trans, rot);
                break;
            }
        }
        int count = -1;
        const int ok = ikfast_compute_ik(trans, rot, solutions.get(), &count);
        if (ok != (count > 0 ? 1 : 0) || count < 0 || count > kIkfastMaxSolutions) {
            std::printf("bad result %d with count %d at case %ld\n", ok, count, i);
            return 1;
        }
        solved += ok;
        rows += count;

        for (double& j : joints)
            if (h.rare()) j = h.value(10.0);
        ikfast_compute_fk(joints, trans, rot);
        ikfast_rot_to_quat(rot, quat);
        ikfast_quat_to_rot(quat, rot);
    }
    std::printf("%ld cases: %ld solved, %ld rows written, no sanitizer report\n", cases, solved,
                rows);
    return 0;
}
