// Drives the kinematics library's C functions over a poses file, linked against a libkinlink.so.
//   bench_kinsolve_timing POSES_FILE time   -> "ik_us fk_us solutions_per_pose sincos_us atan2_us"
//   bench_kinsolve_timing POSES_FILE ik|fk  -> one pass of that function only, for callgrind
//   bench_kinsolve_timing POSES_FILE write N [SEED] [CLASS]
//                                           -> writes N random poses of one class: in-range
//                                              (the default; through the FK of joints inside
//                                              their ranges), out-of-reach, elbow-stretched,
//                                              wrist-straight
//   bench_kinsolve_timing POSES_FILE versus OTHER_LIB [ROUNDS]
//                                           -> the IK of the linked library and of OTHER_LIB
//                                              (loaded at run time) timed in turn over the same
//                                              poses, then their answers compared pose by pose;
//                                              the last line, "best_ns LINKED OTHER", is for
//                                              scripts
//   bench_kinsolve_timing POSES_FILE ik OTHER_LIB
//                                           -> one IK pass of OTHER_LIB only, for callgrind
// The poses file holds, per pose, 6 joint angles, then the 3 + 9 doubles of its FK pose. The last
// two timings of "time" are libm's own per-call cost on this machine, the floor under the
// solver's transcendental calls.

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../src/core/arm/arm_constants.hpp"

extern "C" {
int ikfast_compute_ik(const double* eetrans, const double* eerot, double* solutions,
                      int* num_solutions);
void ikfast_compute_fk(const double* joints, double* eetrans, double* eerot);
}

namespace {
using IkFunction = int (*)(const double*, const double*, double*, int*);

constexpr int kRepeats = 5;
constexpr int kVersusRounds = 15;
constexpr long kSlicePoses = 2000;
constexpr int kPoseDoubles = 6 + 3 + 9;
constexpr int kRowDoubles = 8 * 6;
constexpr double kPi = 3.141592653589793;

template <typename F>
double seconds(F&& loop) {
    const auto t0 = std::chrono::steady_clock::now();
    loop();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

template <typename F>
double best_seconds(F&& loop) {
    double best = 1e30;
    for (int r = 0; r < kRepeats; ++r) best = std::min(best, seconds(loop));
    return best;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::vector<double> read_poses(const char* path) {
    std::vector<double> data;
    if (std::FILE* f = std::fopen(path, "rb")) {
        double chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, sizeof(double), 4096, f)) > 0)
            data.insert(data.end(), chunk, chunk + got);
        std::fclose(f);
    }
    return data;
}

// Random joint degrees inside the arm's joint ranges, as solver radians, with their FK pose.
// The joints and their FK pose, as a poses file holds them.
void make_pose(const double* joints, double* pose) {
    std::copy(joints, joints + 6, pose);
    ikfast_compute_fk(joints, pose + 6, pose + 9);
}

void append_pose(std::vector<double>& data, const double* joints) {
    double pose[kPoseDoubles];
    make_pose(joints, pose);
    data.insert(data.end(), pose, pose + kPoseDoubles);
}

// The classes of poses that the IK is timed on apart: the solver takes a different road for each.
enum class PoseClass { kInRange, kOutOfReach, kElbowStretched, kWristStraight };

bool pose_class_of(const char* name, PoseClass& pose_class) {
    const struct {
        const char* name;
        PoseClass value;
    } classes[] = {{"in-range", PoseClass::kInRange},
                   {"out-of-reach", PoseClass::kOutOfReach},
                   {"elbow-stretched", PoseClass::kElbowStretched},
                   {"wrist-straight", PoseClass::kWristStraight}};
    for (const auto& c : classes) {
        if (std::strcmp(name, c.name) == 0) {
            pose_class = c.value;
            return true;
        }
    }
    return false;
}

// J3 (solver radians) at which the forearm lines up with the upper arm: the wrist centre as far
// from the J2 axis as it goes.
constexpr double kElbowStretchedJ3 = -1.5707963267949 + 0.283794683209457;

int write_poses(const char* path, long count, unsigned long seed, PoseClass pose_class) {
    namespace core = velmora::core;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> data;
    data.reserve(static_cast<std::size_t>(count) * kPoseDoubles);
    for (long i = 0; i < count; ++i) {
        double joints[6];
        for (std::size_t k = 0; k < 6; ++k) {
            const double degrees =
                core::kDegreeLimits[k].minimum +
                unit(rng) * (core::kDegreeLimits[k].maximum - core::kDegreeLimits[k].minimum);
            joints[k] = (degrees - core::kJointOffsetsDeg[k]) * kPi / 180.0;
        }
        if (pose_class == PoseClass::kElbowStretched) joints[2] = kElbowStretchedJ3;
        if (pose_class == PoseClass::kWristStraight) joints[4] = 0.0;
        double pose[kPoseDoubles];
        make_pose(joints, pose);
        if (pose_class == PoseClass::kOutOfReach) {
            // The flange 0.5 to 1 m from the shoulder in a random direction (the wrist centre
            // reaches no further than about 0.46 m), the orientation kept.
            double direction[3], length = 0;
            std::normal_distribution<double> gauss;
            for (double& d : direction) {
                d = gauss(rng);
                length += d * d;
            }
            const double distance = 0.5 + 0.5 * unit(rng);
            for (int k = 0; k < 3; ++k)
                pose[6 + k] = direction[k] / std::sqrt(length) * distance + (k == 2 ? 0.166 : 0);
        }
        data.insert(data.end(), pose, pose + kPoseDoubles);
    }
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return 2;
    const bool ok = std::fwrite(data.data(), sizeof(double), data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok ? 0 : 2;
}

// Targets where the solver leaves its general path: the wrist at and near its singularity, the
// wrist centre on and near the J1 axis and the J2 axis, the arm at and beyond full stretch or
// fold, rotations that are not orthonormal, and non-finite entries. Each is a joint slot (unused
// here) and a pose, like the poses file.
std::vector<double> edge_poses(unsigned long seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> angle(-kPi, kPi);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> data;
    const auto random_joints = [&](double* j) {
        for (int k = 0; k < 6; ++k) j[k] = angle(rng);
    };
    const double wrist_values[] = {0.0,
                                   1e-9,
                                   -1e-9,
                                   3e-7,
                                   -3e-7,
                                   7e-7,
                                   -7e-7,
                                   2e-6,
                                   -2e-6,
                                   6e-6,
                                   kPi,
                                   -kPi,
                                   kPi - 7e-7,
                                   -kPi + 7e-7,
                                   3.14159265358979,
                                   1.5707963267949,
                                   -1.5707963267949};
    for (int i = 0; i < 2000; ++i) {
        double j[6];
        random_joints(j);
        j[4] = wrist_values[i % std::size(wrist_values)];
        if (i % 5 == 0) j[3] = 0.0;
        if (i % 7 == 0) j[5] = kPi;
        append_pose(data, j);
    }
    // Wrist centre placed directly: on and near the J1 axis, on and near the J2 axis.
    const double offsets[] = {0.0, 1e-8, 4e-7, 1e-6, 3e-6, 1e-4};
    for (int i = 0; i < 2000; ++i) {
        double j[6];
        random_joints(j);
        double pose[kPoseDoubles];
        make_pose(j, pose);
        const double* r = pose + 9;
        const double e = offsets[i % std::size(offsets)] * (unit(rng) < 0.5 ? -1 : 1);
        const double f = offsets[(i / 6) % std::size(offsets)];
        double wc[3];
        if (i % 2 == 0) {
            wc[0] = e;
            wc[1] = f;
            wc[2] = 0.166 + 0.4 * (unit(rng) - 0.5);
        } else {
            // J2 axis of J1 = atan2(wy, wx), 0.055 out from the base axis at shoulder height.
            const double a = angle(rng);
            wc[0] = (0.055 + e) * std::cos(a);
            wc[1] = (0.055 + e) * std::sin(a);
            wc[2] = 0.166 + f;
        }
        for (int k = 0; k < 3; ++k) pose[6 + k] = wc[k] + 0.055 * r[3 * k + 2];
        data.insert(data.end(), pose, pose + kPoseDoubles);
    }
    // Full stretch and fold of the elbow, and the wrist centre pushed radially from the J2 axis
    // just past them.
    const double forearm_angle = 0.283794683209457;
    for (int i = 0; i < 2000; ++i) {
        double j[6];
        random_joints(j);
        j[2] = (i % 2 ? kPi / 2 : -kPi / 2) - forearm_angle;
        if (i % 4 >= 2) j[2] = (i % 2 ? 1 : -1) * 1.5707963267949 - forearm_angle;
        double pose[kPoseDoubles];
        make_pose(j, pose);
        const double stretch[] = {0.0, 1e-12, -1e-12, 1e-9, -1e-9, 1e-7, -1e-7, 1e-5};
        const double s = stretch[(i / 4) % std::size(stretch)];
        const double* r = pose + 9;
        double wc[3];
        for (int k = 0; k < 3; ++k) wc[k] = pose[6 + k] - 0.055 * r[3 * k + 2];
        const double reach = std::hypot(wc[0], wc[1]);
        const double c1 = reach > 0 ? wc[0] / reach : 1, s1 = reach > 0 ? wc[1] / reach : 0;
        const double rho = c1 * wc[0] + s1 * wc[1] - 0.055, z = wc[2] - 0.166;
        const double rho2 = rho * (1 + s), z2 = z * (1 + s);
        wc[0] += c1 * (rho2 - rho);
        wc[1] += s1 * (rho2 - rho);
        wc[2] += z2 - z;
        for (int k = 0; k < 3; ++k) pose[6 + k] = wc[k] + 0.055 * r[3 * k + 2];
        data.insert(data.end(), pose, pose + kPoseDoubles);
    }
    // Rotations off orthonormal by noise of several sizes, and quaternions of any length.
    const double noise[] = {1e-15, 1e-13, 1e-11, 1e-8, 1e-6, 1e-3, 0.3};
    std::normal_distribution<double> gauss;
    for (int i = 0; i < 2000; ++i) {
        double j[6];
        random_joints(j);
        if (i % 3 == 0) j[4] = 0.0;
        double pose[kPoseDoubles];
        make_pose(j, pose);
        if (i % 4 == 3) {
            const double scale = 0.5 + unit(rng);
            const double w = gauss(rng) * scale, x = gauss(rng) * scale, y = gauss(rng) * scale,
                         z = gauss(rng) * scale;
            double* r = pose + 9;
            r[0] = 1 - 2 * (y * y + z * z), r[1] = 2 * (x * y - w * z), r[2] = 2 * (x * z + w * y);
            r[3] = 2 * (x * y + w * z), r[4] = 1 - 2 * (x * x + z * z), r[5] = 2 * (y * z - w * x);
            r[6] = 2 * (x * z - w * y), r[7] = 2 * (y * z + w * x), r[8] = 1 - 2 * (x * x + y * y);
        } else {
            const double n = noise[i % std::size(noise)];
            for (int k = 9; k < 18; ++k) pose[k] += n * gauss(rng);
        }
        data.insert(data.end(), pose, pose + kPoseDoubles);
    }
    // Non-finite and huge entries.
    const double hostile[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              1e300,
                              -1e300,
                              0.0};
    for (int i = 0; i < 600; ++i) {
        double j[6];
        random_joints(j);
        double pose[kPoseDoubles];
        make_pose(j, pose);
        pose[6 + (i / 6) % 12] = hostile[i % std::size(hostile)];
        data.insert(data.end(), pose, pose + kPoseDoubles);
    }
    return data;
}

struct Comparison {
    long poses = 0;
    long same = 0;         // same result, count and rows bit for bit
    long same_within = 0;  // same result and count, rows within the tolerance
    double worst = 0.0;
    long solutions = 0;
};

// Differences between two angles that wrapping may have put a full turn apart count modulo one.
double angle_difference(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0.0 : kPi;
    const double d = std::fabs(a - b);
    return std::min(d, std::fabs(d - 2 * kPi));
}

Comparison compare(IkFunction ours, IkFunction other, const std::vector<double>& data,
                   double tolerance, bool report) {
    Comparison c;
    const long n = static_cast<long>(data.size() / kPoseDoubles);
    for (long i = 0; i < n; ++i) {
        const double* t = &data[kPoseDoubles * i + 6];
        const double* r = &data[kPoseDoubles * i + 9];
        double a[kRowDoubles], b[kRowDoubles];
        std::fill(a, a + kRowDoubles, -7.0);
        std::fill(b, b + kRowDoubles, -7.0);
        int na = -1, nb = -1;
        const int ra = ours(t, r, a, &na);
        const int rb = other(t, r, b, &nb);
        ++c.poses;
        c.solutions += na;
        if (ra != rb || na != nb) {
            if (report)
                std::fprintf(stderr, "pose %ld: %d with %d rows, other %d with %d rows\n", i, ra,
                             na, rb, nb);
            continue;
        }
        const int used = ra ? na * 6 : 0;
        if (std::memcmp(a, b, sizeof(double) * used) == 0) ++c.same;
        double worst = 0.0;
        for (int k = 0; k < used; ++k) worst = std::max(worst, angle_difference(a[k], b[k]));
        c.worst = std::max(c.worst, worst);
        if (worst <= tolerance) {
            ++c.same_within;
        } else if (report) {
            std::fprintf(stderr, "pose %ld: rows differ by %.3g\n", i, worst);
        }
    }
    return c;
}

void print_comparison(const char* what, const Comparison& c) {
    std::printf(
        "%-26s %7ld poses  %7ld same bit for bit  %7ld same within 1e-12 rad (modulo a turn)  "
        "(largest difference %.3g rad, %ld rows)\n",
        what, c.poses, c.same, c.same_within, c.worst, c.solutions);
}

int versus(const std::vector<double>& data, const char* other_path, int rounds) {
    void* handle = dlopen(other_path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", other_path, dlerror());
        return 2;
    }
    const auto other = reinterpret_cast<IkFunction>(dlsym(handle, "ikfast_compute_ik"));
    if (other == nullptr || other == &ikfast_compute_ik) {
        std::fprintf(stderr, "%s: no ikfast_compute_ik of its own\n", other_path);
        return 2;
    }
    const long n = static_cast<long>(data.size() / kPoseDoubles);
    double buffer[kRowDoubles];
    long sink = 0;
    const auto pass = [&](IkFunction ik, long first, long last) {
        for (long i = first; i < last; ++i) {
            int count = 0;
            ik(&data[kPoseDoubles * i + 6], &data[kPoseDoubles * i + 9], buffer, &count);
            sink += count;
        }
    };
    // Short slices in turn, the first of each pair alternating, so that drift of the machine's
    // speed and a burst of another process's load fall on both; per slice the best of the rounds.
    const long slices = std::max(1L, n / kSlicePoses);
    std::vector<double> ours_best(slices, 1e30), other_best(slices, 1e30);
    std::vector<double> ours_round(rounds, 0.0), other_round(rounds, 0.0);
    pass(&ikfast_compute_ik, 0, n);
    pass(other, 0, n);
    for (int r = 0; r < rounds; ++r) {
        for (long c = 0; c < slices; ++c) {
            const long first = c * n / slices, last = (c + 1) * n / slices;
            double a, b;
            if ((r + c) % 2 == 0) {
                a = seconds([&] { pass(&ikfast_compute_ik, first, last); });
                b = seconds([&] { pass(other, first, last); });
            } else {
                b = seconds([&] { pass(other, first, last); });
                a = seconds([&] { pass(&ikfast_compute_ik, first, last); });
            }
            ours_best[c] = std::min(ours_best[c], a);
            other_best[c] = std::min(other_best[c], b);
            ours_round[r] += a;
            other_round[r] += b;
        }
    }
    double ours_s = 0, other_s = 0;
    for (long c = 0; c < slices; ++c) ours_s += ours_best[c], other_s += other_best[c];
    std::vector<double> ratios(rounds);
    for (int r = 0; r < rounds; ++r) ratios[r] = ours_round[r] / other_round[r];
    const double to_ns = 1e9 / static_cast<double>(n);
    std::printf("IK over %ld poses in %ld slices, %d rounds, the two in turn (rows %ld)\n", n,
                slices, rounds, sink);
    std::printf("%-8s %10s %12s\n", "", "best ns", "median ns");
    std::printf("%-8s %10.1f %12.1f\n", "linked", ours_s * to_ns, median(ours_round) * to_ns);
    std::printf("%-8s %10.1f %12.1f\n", "other", other_s * to_ns, median(other_round) * to_ns);
    std::printf("linked/other: best %.3f; per round median %.3f (min %.3f, max %.3f)\n",
                ours_s / other_s, median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));

    const Comparison in_range = compare(&ikfast_compute_ik, other, data, 1e-12, true);
    const Comparison edges = compare(&ikfast_compute_ik, other, edge_poses(20261215), 1e-12, true);
    print_comparison("poses file", in_range);
    print_comparison("edge and hostile poses", edges);
    const bool identical =
        in_range.same_within == in_range.poses && edges.same_within == edges.poses;
    std::printf("solution sets and order: %s\n", identical ? "identical" : "DIFFERENT");
    std::printf("best_ns %.1f %.1f\n", ours_s * to_ns, other_s * to_ns);
    return identical ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    if (std::strcmp(argv[2], "write") == 0) {
        if (argc < 4) return 2;
        PoseClass pose_class = PoseClass::kInRange;
        if (argc > 5 && !pose_class_of(argv[5], pose_class)) return 2;
        return write_poses(argv[1], std::atol(argv[3]), argc > 4 ? std::stoul(argv[4]) : 20261214,
                           pose_class);
    }
    const std::vector<double> data = read_poses(argv[1]);
    const int n = static_cast<int>(data.size() / kPoseDoubles);
    if (n == 0) return 2;
    if (std::strcmp(argv[2], "versus") == 0) {
        if (argc < 4) return 2;
        return versus(data, argv[3], argc > 4 ? std::atoi(argv[4]) : kVersusRounds);
    }
    const auto joints = [&](int i) {
        return &data[kPoseDoubles * i];
    };
    const auto trans = [&](int i) {
        return &data[kPoseDoubles * i + 6];
    };
    const auto rot = [&](int i) {
        return &data[kPoseDoubles * i + 9];
    };

    IkFunction ik = &ikfast_compute_ik;
    if (std::strcmp(argv[2], "ik") == 0 && argc > 3) {
        void* handle = dlopen(argv[3], RTLD_NOW | RTLD_LOCAL);
        ik = handle ? reinterpret_cast<IkFunction>(dlsym(handle, "ikfast_compute_ik")) : nullptr;
        if (ik == nullptr) return 2;
    }
    double buffer[kRowDoubles];
    long total_solutions = 0;
    const auto ik_pass = [&] {
        total_solutions = 0;
        for (int i = 0; i < n; ++i) {
            int count = 0;
            ik(trans(i), rot(i), buffer, &count);
            total_solutions += count;
        }
    };
    double t_out[3], r_out[9];
    volatile double sink = 0;
    const auto fk_pass = [&] {
        for (int i = 0; i < n; ++i) {
            ikfast_compute_fk(joints(i), t_out, r_out);
            sink = sink + t_out[0];
        }
    };
    if (std::strcmp(argv[2], "ik") == 0) {
        ik_pass();
        return 0;
    }
    if (std::strcmp(argv[2], "fk") == 0) {
        fk_pass();
        return 0;
    }

    const double ik_s = best_seconds(ik_pass);
    const double fk_s = best_seconds(fk_pass);
    const double sincos_s = best_seconds([&] {
        double acc = 0;
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 6; ++k)
                acc += std::sin(2 * joints(i)[k]) + std::cos(2 * joints(i)[k]);
        }
        sink = acc;
    });
    const double atan2_s = best_seconds([&] {
        double acc = 0;
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) acc += std::atan2(rot(i)[k], trans(i)[k]);
        }
        sink = acc;
    });
    std::printf("%.4f %.4f %.3f %.4f %.4f\n", ik_s / n * 1e6, fk_s / n * 1e6,
                static_cast<double>(total_solutions) / n, sincos_s / (6.0 * n) * 1e6,
                atan2_s / (3.0 * n) * 1e6);
    return 0;
}
