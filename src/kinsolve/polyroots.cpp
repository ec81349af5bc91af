// Real roots of the quadratic (closed form) and of the cubic and quartic (Durand-Kerner
// iteration on complex estimates, then merging of estimates that met at one root).

#include <cmath>
#include <complex>
#include <limits>

#include "ik_solver.hpp"
#include "velmora1_urdf_1113_velmora_arm_ikfast_solver.hpp"

namespace kinsolve {

namespace {
using Complex = std::complex<double>;

// An estimate keeps iterating while its last step is at least this large.
constexpr double kStepTolerance = 128 * std::numeric_limits<double>::epsilon();
// Estimates whose real parts differ by less are one root; so is an imaginary part this small.
const double kRealTolerance = std::sqrt(std::numeric_limits<double>::epsilon());
constexpr double kImagMergeWindow = 0.002;
constexpr int kMaxSweeps = 110;
const Complex kSecondEstimate{0.4, 0.9};

template <int N>
void durand_kerner(const double* rawcoeffs, double* roots, int& numroots) {
    Complex a[N];
    for (int i = 0; i < N; ++i) a[i] = Complex(rawcoeffs[i + 1] / rawcoeffs[0], 0.0);
    Complex z[N];
    double step[N];
    z[0] = Complex(1.0, 0.0);
    z[1] = kSecondEstimate;
    for (int k = 2; k < N; ++k) z[k] = z[k - 1] * kSecondEstimate;
    for (double& e : step) e = 1.0;

    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        bool changed = false;
        for (int i = 0; i < N; ++i) {
            if (!(step[i] >= kStepTolerance)) continue;  // NaN counts as settled
            changed = true;
            Complex x = z[i] + a[0];
            for (int j = 1; j < N; ++j) x = z[i] * x + a[j];
            for (int j = 0; j < N; ++j) {
                if (j != i && z[i] != z[j]) x /= (z[i] - z[j]);
            }
            z[i] -= x;
            step[i] = std::abs(x);
        }
        if (!changed) break;
    }

    numroots = 0;
    bool visited[N] = {};
    for (int i = 0; i < N; ++i) {
        if (visited[i]) continue;
        Complex sum = z[i];
        int members = 1;
        for (int j = i + 1; j < N; ++j) {
            if (IKabs(z[i].real() - z[j].real()) < kRealTolerance &&
                IKabs(z[i].imag() - z[j].imag()) < kImagMergeWindow) {
                sum += z[j];
                ++members;
                visited[j] = true;
            }
        }
        if (members > 1) sum /= static_cast<double>(members);
        if (IKabs(sum.imag()) < kRealTolerance) roots[numroots++] = sum.real();
    }
}
}  // namespace

void IKSolver::polyroots2(const double* rawcoeffs, double* roots, int& numroots) {
    const double a = rawcoeffs[0], b = rawcoeffs[1], c = rawcoeffs[2];
    const double det = b * b - (4 * a) * c;
    if (det < 0) {
        numroots = 0;
    } else if (det == 0) {
        roots[0] = (b * -0.5) / a;
        numroots = 1;
    } else {
        const double s = IKsqrt(det);
        roots[0] = (s - b) / (2 * a);
        roots[1] = (-b - s) / (2 * a);
        numroots = 2;
    }
}

void IKSolver::polyroots3(const double* rawcoeffs, double* roots, int& numroots) {
    if (rawcoeffs[0] == 0) {
        polyroots2(rawcoeffs + 1, roots, numroots);
        return;
    }
    durand_kerner<3>(rawcoeffs, roots, numroots);
}

void IKSolver::polyroots4(const double* rawcoeffs, double* roots, int& numroots) {
    if (rawcoeffs[0] == 0) {
        polyroots3(rawcoeffs + 1, roots, numroots);
        return;
    }
    durand_kerner<4>(rawcoeffs, roots, numroots);
}

}  // namespace kinsolve
