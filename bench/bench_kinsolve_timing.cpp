// Times the kinematics library's C functions in a tight loop, linked against the installed
// libkinlink.so. Prints "ik_us fk_us solutions_per_pose sincos_us atan2_us" for the bench
// script to read; the last two are libm's own per-call cost on this machine, the floor under
// the solver's few dozen transcendental calls per query.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" {
int ikfast_compute_ik(const double* eetrans, const double* eerot, double* solutions,
                      int* num_solutions);
void ikfast_compute_fk(const double* joints, double* eetrans, double* eerot);
}

namespace {
constexpr double kPi = 3.141592653589793;
constexpr int kRepeats = 5;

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
}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::mt19937_64 rng(20261214);
  std::uniform_real_distribution<double> angle(-kPi, kPi);
  std::vector<double> joints(6 * n), trans(3 * n), rot(9 * n);
  for (double& j : joints) j = angle(rng);
  for (int i = 0; i < n; ++i) ikfast_compute_fk(&joints[6 * i], &trans[3 * i], &rot[9 * i]);

  double buffer[48];
  long total_solutions = 0;
  const double ik_s = best_seconds([&] {
    total_solutions = 0;
    for (int i = 0; i < n; ++i) {
      int count = 0;
      ikfast_compute_ik(&trans[3 * i], &rot[9 * i], buffer, &count);
      total_solutions += count;
    }
  });
  std::vector<double> t_out(3 * n), r_out(9 * n);
  const double fk_s = best_seconds([&] {
    for (int i = 0; i < n; ++i) ikfast_compute_fk(&joints[6 * i], &t_out[3 * i], &r_out[9 * i]);
  });
  volatile double sink = 0;
  const double sincos_s = best_seconds([&] {
    double acc = 0;
    for (double j : joints) acc += std::sin(2 * j) + std::cos(2 * j);
    sink = acc;
  });
  const double atan2_s = best_seconds([&] {
    double acc = 0;
    for (int i = 0; i < 3 * n; ++i) acc += std::atan2(rot[i], trans[i]);
    sink = acc;
  });
  (void)sink;
  std::printf("%.4f %.4f %.3f %.4f %.4f\n", ik_s / n * 1e6, fk_s / n * 1e6,
              static_cast<double>(total_solutions) / n, sincos_s / (6.0 * n) * 1e6,
              atan2_s / (3.0 * n) * 1e6);
  return 0;
}
