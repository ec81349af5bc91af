// Drives the kinematics library's C functions over the poses that bench_kinsolve.py wrote,
// linked against the installed libkinlink.so.
//   bench_kinsolve_timing POSES_FILE time   -> "ik_us fk_us solutions_per_pose sincos_us atan2_us"
//   bench_kinsolve_timing POSES_FILE ik|fk  -> one pass of that function only, for callgrind
// The poses file holds, per pose, 6 joint angles, then the 3 + 9 doubles of its FK pose. The last
// two timings are libm's own per-call cost on this machine, the floor under the solver's
// transcendental calls.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
int ikfast_compute_ik(const double* eetrans, const double* eerot, double* solutions,
                      int* num_solutions);
void ikfast_compute_fk(const double* joints, double* eetrans, double* eerot);
}

namespace {
constexpr int kRepeats = 5;
constexpr int kPoseDoubles = 6 + 3 + 9;

template <typename F>
double best_seconds(F&& loop) {
    double best = 1e30;
    for (int r = 0; r < kRepeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        loop();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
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
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::vector<double> data = read_poses(argv[1]);
    const int n = static_cast<int>(data.size() / kPoseDoubles);
    if (n == 0) return 2;
    const auto joints = [&](int i) {
        return &data[kPoseDoubles * i];
    };
    const auto trans = [&](int i) {
        return &data[kPoseDoubles * i + 6];
    };
    const auto rot = [&](int i) {
        return &data[kPoseDoubles * i + 9];
    };

    double buffer[48];
    long total_solutions = 0;
    const auto ik_pass = [&] {
        total_solutions = 0;
        for (int i = 0; i < n; ++i) {
            int count = 0;
            ikfast_compute_ik(trans(i), rot(i), buffer, &count);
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
