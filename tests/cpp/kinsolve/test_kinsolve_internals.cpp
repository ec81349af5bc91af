// Internal helpers of the kinematics library: numeric guards, checked functions, root finders,
// the solver's solution entries and the rows it writes into a caller's buffer.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../check.hpp"
#include "checked_math.hpp"
#include "ik_solver.hpp"
#include "kinsolve.hpp"
#include "vector_atan2.hpp"
#include "velmora1_urdf_1113_velmora_arm_ikfast_solver.hpp"

using namespace kinsolve;

namespace {

// NaN never compares equal, so results involving it are tested with std::isnan rather than ==.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Text of the runtime_error that f throws, or "" when it returns.
std::string thrown_text(const std::function<void()>& f) {
    // Only std::runtime_error is caught; any other exception propagates out of the group.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Comparing the sizes first keeps s.size() - tail.size() from wrapping around as an unsigned value
// when tail is longer.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The message must start with the fixed prefix, name the solver somewhere, and end with the
// helper's name and the failed condition exactly as the solver spells it.
void check_assertion_text(const std::string& text, const std::string& helper,
                          const std::string& condition) {
    CHECK(text.rfind("ikfast exception: ", 0) == 0);
    CHECK(text.find("velmora1_urdf_1113_velmora_arm_ikfast_solver") != std::string::npos);
    CHECK(ends_with(text, ": " + helper + ": Assertion '" + condition + "' failed"));
}

void test_helpers() {
    const std::string sincos = "f > -1-IKFAST_SINCOS_THRESH && f < 1+IKFAST_SINCOS_THRESH";
    // 1.00000005 lies inside the tolerance and is pinned to exactly kHalfPi, while 1.0000001 below
    // lies outside it and throws, so the tolerance past 1 sits between 5e-8 and 1e-7.
    CHECK(IKasin(1.00000005) == kHalfPi);
    CHECK(IKasin(-1.00000005) == -kHalfPi);
    CHECK(IKasin(0.5) == std::asin(0.5));
    check_assertion_text(thrown_text([] { IKasin(1.0000001); }), "IKasin", sincos);
    // NaN fails both comparisons in the assertion, so it throws instead of returning NaN.
    check_assertion_text(thrown_text([] { IKasin(kNaN); }), "IKasin", sincos);
    CHECK(IKacos(1.00000005) == 0.0);
    CHECK(IKacos(-1.0) == kPi);
    // kPi and M_PI differ, so IKacos(-1) must return the solver's own constant, bit for bit.
    CHECK(IKacos(-1.0) != M_PI);  // the solver's pi, not the library's
    check_assertion_text(thrown_text([] { IKacos(kNaN); }), "IKacos", sincos);
    check_assertion_text(thrown_text([] { IKacos(-1.0000001); }), "IKacos", sincos);

    // A NaN in just one argument yields a fixed angle rather than NaN (kHalfPi in the first
    // position, 0 in the second); only two NaNs trip the assertion.
    CHECK(IKatan2(kNaN, 1.0) == kHalfPi);
    CHECK(IKatan2(1.0, kNaN) == 0.0);
    check_assertion_text(thrown_text([] { IKatan2(kNaN, kNaN); }), "IKatan2", "!isnan(fx)");
    CHECK(IKatan2(0.0, 0.0) == 0.0);
    CHECK(IKatan2(0.0, -1.0) == M_PI);

    // Small negative rounding errors clamp to zero instead of giving NaN, and -0.0 comes back as
    // +0.0; a NaN argument still gives NaN.
    CHECK(IKsqrt(-1e-12) == 0.0);
    CHECK(IKsqrt(0.0) == 0.0);
    CHECK(!std::signbit(IKsqrt(-0.0)));
    CHECK(IKsqrt(4.0) == 2.0);
    CHECK(std::isnan(IKsqrt(kNaN)));

    // Both zeros and NaN give 0, while any positive value, however tiny, gives exactly 1.
    CHECK(IKsign(-0.0) == 0.0);
    CHECK(IKsign(kNaN) == 0.0);
    CHECK(IKsign(1e-300) == 1.0);
    CHECK(IKsign(-2.0) == -1.0);

    // A negative argument is lifted into [0, 2pi): -7 is raised by two periods to about 5.566.
    CHECK_NEAR(IKfmod(-0.5 + kPi, kTwoPi) - kPi, -0.5, 1e-15);
    CHECK_NEAR(IKfmod(-7.0, kTwoPi), -7.0 + 2 * kTwoPi, 1e-15);
    // Far-out or unliftable arguments end instead of looping.
    const double far = IKfmod(-1e300, kTwoPi);
    CHECK(far >= 0.0 && far < kTwoPi);
    // Minus infinity and a zero modulus give NaN rather than looping.
    CHECK(std::isnan(IKfmod(-kInf, kTwoPi)));
    CHECK(std::isnan(IKfmod(-1.0, 0.0)));
}

void test_checked() {
    // A y of 1e-7 against an x of 0 passes and returns libm's atan2, but the swapped pair, or two
    // zeros, is reported invalid with the value 0.
    CheckValue<double> r = IKatan2WithCheck(1e-7, 0.0, 1e-7);
    CHECK(r.valid && r.value == std::atan2(1e-7, 0.0));
    r = IKatan2WithCheck(0.0, 1e-7, 1e-7);
    CHECK(!r.valid && r.value == 0.0);
    r = IKatan2WithCheck(0.0, 0.0, 1e-7);
    CHECK(!r.valid && r.value == 0.0);
    CHECK(!IKatan2WithCheck(1.0, kNaN, 1e-7).valid);
    CHECK(!IKatan2WithCheck(kNaN, 1.0, 1e-7).valid);
    // With tolerance 0.5, the pair (-1, -1) is valid and matches libm exactly at -3pi/4.
    r = IKatan2WithCheck(-1.0, -1.0, 0.5);
    CHECK(r.valid && r.value == std::atan2(-1.0, -1.0));

    // Each case holds a base, an integer exponent, and the expected validity and exact value; ==
    // works because every expected power is representable, e.g. 1.5^7 = 2187/128 = 17.0859375.
    struct Case {
        double f;
        int n;
        bool valid;
        double value;
    };
    // A zero base of either sign with a negative exponent is invalid and carries 1e30; exponent 0
    // gives 1 even for a NaN base.
    const Case cases[] = {
        {0.0, -1, false, 1.0e30}, {-0.0, -2, false, 1.0e30}, {0.0, 0, true, 1.0},
        {kNaN, 0, true, 1.0},     {-1.0, -1, true, -1.0},    {2.0, -1, true, 0.5},
        {2.0, 5, true, 32.0},     {2.0, -3, true, 0.125},    {0.0, 3, true, 0.0},
        {3.0, 2, true, 9.0},      {-2.0, 3, true, -8.0},     {1.5, 7, true, 17.0859375},
        {2.0, -4, true, 0.0625},  {5.0, 1, true, 5.0},
    };
    for (const Case& c : cases) {
        const CheckValue<double> p = IKPowWithIntegerCheck(c.f, c.n);
        CHECK(p.valid == c.valid && p.value == c.value);
    }
    // Only a zero base is refused for a negative exponent, so NaN to the power -1 is valid and
    // carries NaN.
    const CheckValue<double> nan_power = IKPowWithIntegerCheck(kNaN, -1);
    CHECK(nan_power.valid && std::isnan(nan_power.value));
}

// Filling every slot with -999 and starting the count at -1 catches a finder that leaves the count
// unset or writes past the roots it reports, before the result is trimmed to the count.
std::vector<double> roots_of(void (*finder)(const double*, double*, int&),
                             std::vector<double> coeffs, int slots) {
    std::vector<double> roots(slots, -999.0);
    int count = -1;
    finder(coeffs.data(), roots.data(), count);
    CHECK(count >= 0 && count <= slots);
    for (int i = count; i < slots; ++i) CHECK(roots[i] == -999.0);
    roots.resize(count < 0 ? 0 : count);
    return roots;
}

void test_polyroots() {
    // Coefficients run from the highest power down: {-1, 0, 1} is -t^2 + 1, whose roots come back
    // as -1 then 1.
    auto r = roots_of(IKSolver::polyroots2, {-1, 0, 1}, 2);
    CHECK(r == (std::vector<double>{-1.0, 1.0}));
    // A double root is reported once, and a quadratic without real roots gives an empty result.
    r = roots_of(IKSolver::polyroots2, {1, -2, 1}, 2);
    CHECK(r == std::vector<double>{1.0});
    CHECK(roots_of(IKSolver::polyroots2, {1, 0, 1}, 2).empty());
    // A NaN coefficient in a quadratic still yields two roots, both NaN, whereas the cubic and
    // quartic below return none for NaN input.
    r = roots_of(IKSolver::polyroots2, {1, kNaN, 1}, 2);
    CHECK(r.size() == 2 && std::isnan(r[0]) && std::isnan(r[1]));

    // Leading zero coefficients lower the degree: both polynomials reduce to t^2 - 3t + 2, with
    // roots 2 then 1.
    r = roots_of(IKSolver::polyroots3, {0, 1, -3, 2}, 3);
    CHECK(r == (std::vector<double>{2.0, 1.0}));
    r = roots_of(IKSolver::polyroots4, {0, 0, 1, -3, 2}, 4);
    CHECK(r == (std::vector<double>{2.0, 1.0}));

    // (t - 1)(t - 2)(t + 3)(t - 0.5)
    r = roots_of(IKSolver::polyroots4, {1, -0.5, -7, 9.5, -3}, 4);
    CHECK(r.size() == 4);
    if (r.size() == 4) {
        std::vector<double> want = {1, 2, -3, 0.5};
        for (double w : want) {
            bool found = false;
            for (double x : r) found = found || std::fabs(x - w) < 1e-12;
            CHECK(found);
        }
    }
    // t^4 + 1 has no real root.
    CHECK(roots_of(IKSolver::polyroots4, {1, 0, 0, 0, 1}, 4).empty());
    CHECK(roots_of(IKSolver::polyroots4, {1, kNaN, 0, 0, 1}, 4).empty());
    CHECK(roots_of(IKSolver::polyroots3, {kNaN, 1, 0, 1}, 3).empty());

    // (t - 5)((t - 1)^2 + y^2): the pair 1 +- yi merges into one real root only when 2y < 0.002.
    for (double y : {0.0004, 0.0011}) {
        // (t - 5)(t^2 - 2t + q) with q = 1 + y^2 expands to the coefficients below; y = 0.0004
        // gives 2y = 0.0008, so the pair merges into root 1, while y = 0.0011 gives 0.0022,
        // leaving only root 5.
        const double q = 1 + y * y;
        r = roots_of(IKSolver::polyroots3, {1, -7, 10 + q, -5 * q}, 3);
        bool has_one = false, has_five = false;
        for (double x : r) {
            has_one = has_one || std::fabs(x - 1) < 1e-9;
            has_five = has_five || std::fabs(x - 5) < 1e-9;
        }
        CHECK(has_five);
        CHECK(has_one == (y < 0.001));
        CHECK(r.size() == (y < 0.001 ? 2u : 1u));
    }
}

// Any pose reached by forward kinematics must be solvable; the list is filled in place.
void solve(const std::vector<double>& joints, ikfast::IkSolutionList<double>& list) {
    double t[3], r[9];
    ComputeFk(joints.data(), t, r);
    CHECK(ComputeIk(t, r, nullptr, list));
}

void test_solver() {
    // Fixed interface values of the generated solver; the hash must be 32 lowercase hex characters
    // and the same pointer on every call.
    CHECK(GetNumJoints() == 6);
    CHECK(GetNumFreeParameters() == 0);
    CHECK(GetFreeParameters() == nullptr);
    CHECK(GetIkRealSize() == 8);
    CHECK(GetIkType() == 0x67000001);
    CHECK(std::strcmp(GetIkFastVersion(), "0x10000049") == 0);
    const char* hash = GetKinematicsHash();
    CHECK(std::strlen(hash) == 32 && std::strspn(hash, "0123456789abcdef") == 32);
    CHECK(GetKinematicsHash() == hash);

    // J5 = 0: the position branch (0.3, 0.5, -0.4) gives one solution with J6 free.
    ikfast::IkSolutionList<double> list;
    // With J5 = 0 the pose fixes only J4 + J6 = 0.7 + (-0.2) = 0.5, which is the offset checked on
    // e[3] below.
    solve({0.3, 0.5, -0.4, 0.7, 0.0, -0.2}, list);
    CHECK(list.GetNumSolutions() == 3);
    const auto& free_solution =
        dynamic_cast<const ikfast::IkSolution<double>&>(list.GetSolution(2));
    CHECK(free_solution.GetFree().size() == 1 && free_solution.GetFree()[0] == 5);
    const auto& e = free_solution.entries();
    CHECK(e[3].fmul == -1.0 && e[3].freeind == 0 && e[3].maxsolutions == 0);
    CHECK(e[3].indices[0] == ikfast::kNoBranch && e[3].indices[1] == ikfast::kNoBranch);
    CHECK(e[5].fmul == 1.0 && e[5].foffset == 0.0 && e[5].freeind == 0 && e[5].maxsolutions == 0);
    CHECK(e[4].indices[0] == 0 && e[4].indices[1] == 1 && e[4].maxsolutions == 2);
    CHECK(e[4].freeind == -1 && e[0].jointtype == 1 && e[5].jointtype == 1);
    CHECK_NEAR(e[3].foffset, 0.5, 1e-9);
    // Read with free value t: J4 = 0.5 - t, J6 = t, each wrapped once.
    double values[6];
    const double free_value = 3.0;
    free_solution.GetSolution(values, &free_value);
    // t = 3 gives J4 = -2.5, already inside the range, so no wrap applies, and J6 is exactly the
    // free value.
    CHECK_NEAR(values[3], 0.5 - 3.0, 1e-9);
    CHECK(values[5] == 3.0);
    const double far_free = -3.0;
    free_solution.GetSolution(values, &far_free);
    // t = -3 gives J4 = 3.5, past pi, so it is wrapped once to 3.5 - 2pi, about -2.783.
    CHECK_NEAR(values[3], 3.5 - kTwoPi, 1e-9);

    // J5 = pi: J4 = 0.9 + t.
    solve({0.3, 0.5, -0.4, 0.7, 3.14159265358979, -0.2}, list);
    bool found_flipped = false;
    for (std::size_t i = 0; i < list.GetNumSolutions(); ++i) {
        const auto& s = dynamic_cast<const ikfast::IkSolution<double>&>(list.GetSolution(i));
        // Only solutions with a free joint are checked here; fixed ones are skipped.
        if (s.GetFree().empty()) continue;
        found_flipped = true;
        CHECK(s.entries()[3].fmul == 1.0);
        CHECK_NEAR(s.entries()[3].foffset, 0.9, 1e-9);
    }
    CHECK(found_flipped);

    // ComputeIk2 and any free-parameter pointer give the same; old list content is dropped.
    double t[3], r[9];
    const std::vector<double> joints = {1.68, -0.12, 0.7, -1.75, 0.67, 1.84};
    ComputeFk(joints.data(), t, r);
    ikfast::IkSolutionList<double> a, b;
    // The solver has no free parameters, so the 42 must have no effect, and b is first filled from
    // another pose to show ComputeIk2 replaces its old solutions rather than appending.
    const double bogus_free[1] = {42.0};
    int extra = 0;
    solve({0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, b);
    CHECK(ComputeIk(t, r, nullptr, a));
    CHECK(ComputeIk2(t, r, bogus_free, b, &extra));
    CHECK(a.GetNumSolutions() == 8 && b.GetNumSolutions() == 8);
    for (std::size_t i = 0; i < 8; ++i) {
        double va[6], vb[6];
        a.GetSolution(i).GetSolution(va, nullptr);
        b.GetSolution(i).GetSolution(vb, nullptr);
        // memcmp requires the two entry points to agree bit for bit, not merely to within a
        // tolerance.
        CHECK(std::memcmp(va, vb, sizeof va) == 0);
    }

    // Wrist centre on the J1 axis: reachable, but not solved.
    const double on_axis_t[3] = {0.055, 0.0, 0.5};
    const double on_axis_r[9] = {0, 0, 1, 0, -1, 0, 1, 0, 0};
    // The call returns false and clears a, even though a held eight solutions from the previous
    // call.
    CHECK(!ComputeIk(on_axis_t, on_axis_r, nullptr, a));
    CHECK(a.GetNumSolutions() == 0);
}

// Rows written straight into a buffer hold what a reader of the list gets with the free value 0,
// in the list's order, and never more than the rows given.
void test_rows() {
    const std::vector<std::vector<double>> poses = {
        {1.68, -0.12, 0.7, -1.75, 0.67, 1.84},          // 8 solutions
        {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},                 // 7, one with J6 free
        {0.3, 0.5, -0.4, 0.7, 3.14159265358979, -0.2},  // J5 at pi, J6 free
    };
    for (const auto& joints : poses) {
        double t[3], r[9];
        ComputeFk(joints.data(), t, r);
        ikfast::IkSolutionList<double> list;
        CHECK(ComputeIk(t, r, nullptr, list));
        const int n = static_cast<int>(list.GetNumSolutions());
        std::vector<double> from_list(6 * n);
        for (int i = 0; i < n; ++i) {
            const auto& solution = list.GetSolution(i);
            const double zero_free[1] = {0.0};
            solution.GetSolution(from_list.data() + 6 * i,
                                 solution.GetFree().empty() ? nullptr : zero_free);
        }
        // 8 rows fit every pose, 3 truncate the eight-solution pose, and 0 writes nothing; the
        // buffer has room for nine rows of -1, so any write past the allowed rows shows up.
        for (const int max_rows : {8, 3, 0}) {
            std::vector<double> rows(6 * 9, -1.0);
            IKSolver solver;
            // The return value is the full count n even when fewer rows fit: with n = 8 and
            // max_rows = 3, only 18 doubles change.
            CHECK(solver.ComputeIk(t, r, rows.data(), max_rows) == n);
            const int written = std::min(n, max_rows);
            CHECK(std::memcmp(rows.data(), from_list.data(), sizeof(double) * 6 * written) == 0);
            for (std::size_t k = 6 * written; k < rows.size(); ++k) CHECK(rows[k] == -1.0);
        }
    }
}

// Units in the last place of b by which a differs from it.
double ulps(double a, double b) {
    // Equal values, including equal infinities and +0 against -0, count as no difference;
    // otherwise the gap is divided by the spacing of doubles just above |b|.
    if (a == b) return 0.0;
    return std::fabs(a - b) / (std::nextafter(std::fabs(b), kInf) - std::fabs(b));
}

// The lanes' arctangent against libm's: near it everywhere, equal on the axes and at the signed
// zeros the solver's wrap tells apart (+-pi).
void test_vector_atan2() {
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double ratios[] = {0.0, 1e-9, 0.2, 0.41421356237309503, 0.5, 1.0, 2.414213562373095};
    double worst = 0.0;
    for (int i = 0; i < 200000; ++i) {
        double y[4], x[4], out[4];
        for (int k = 0; k < 4; ++k) {
            // Scales range from 2^-40 to 2^39, so lanes cover a wide span of magnitudes.
            const double scale = std::ldexp(1.0, static_cast<int>(rng() % 80) - 40);
            x[k] = scale * unit(rng);
            // Half the lanes near the ratios where the reduction changes.
            y[k] = i % 2 ? scale * unit(rng)
                         : x[k] * ratios[rng() % std::size(ratios)] * (1 + 1e-6 * unit(rng));
            // Swapping the pair in random lanes also covers the reciprocal ratios.
            if (rng() % 2) std::swap(x[k], y[k]);
        }
        atan2_lanes(y, x, out, 2);
        for (int k = 0; k < 4; ++k) worst = std::max(worst, ulps(out[k], std::atan2(y[k], x[k])));
    }
    // The worst error over all 800000 lanes must stay within two units in the last place.
    CHECK(worst <= 2.0);

    const double special[][2] = {{0.0, 0.0},  {-0.0, 0.0},  {0.0, 1.0},   {-0.0, 1.0},
                                 {0.0, -1.0}, {-0.0, -1.0}, {1.0, 0.0},   {-1.0, 0.0},
                                 {1.0, -0.0}, {-1.0, -0.0}, {1.0, 1.0},   {-1.0, -1.0},
                                 {kInf, 1.0}, {1.0, kInf},  {1.0, -kInf}, {1e-300, 1e300}};
    for (const auto& p : special) {
        const double y[2] = {p[0], p[0]}, x[2] = {p[1], p[1]};
        double out[2];
        atan2_lanes(y, x, out, 1);
        const double want = std::atan2(p[0], p[1]);
        // memcmp compares bit patterns, so the sign of a zero result, and +pi against -pi, must
        // match libm exactly, which == cannot distinguish.
        CHECK(std::memcmp(&out[0], &want, sizeof want) == 0);
    }
    const double y[2] = {kNaN, 1.0}, x[2] = {1.0, kNaN};
    double out[2];
    atan2_lanes(y, x, out, 1);
    // A NaN in either argument must propagate to the result.
    CHECK(std::isnan(out[0]) && std::isnan(out[1]));
}

// Solutions come in the depth-first order of the candidates, J1, J3, J2, J5, J4, J6, whichever
// path each branch takes: poses with the arm at full stretch (one J1 candidate's J3 candidates
// coincide) and with the wrist at its singularity in some branches only mix them within a query.
void test_order() {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> angle(-kPi, kPi);
    const double stretched_j3 = -kHalfPi + 0.283794683209457;
    int mixed = 0;
    for (int i = 0; i < 4000; ++i) {
        double joints[6];
        for (double& j : joints) j = angle(rng);
        // Odd queries put J3 at the stretched value; i mod 8 of 2 or 3 sets J5 to 0, and 6 or 7
        // sets it to pi, so every combination occurs.
        if (i % 2 == 1) joints[2] = stretched_j3;
        if (i % 4 >= 2) joints[4] = i % 8 >= 6 ? kPi : 0.0;
        double t[3], r[9];
        ComputeFk(joints, t, r);
        ikfast::IkSolutionList<double> list;
        ComputeIk(t, r, nullptr, list);
        const int n = static_cast<int>(list.GetNumSolutions());
        // The key lists each joint's first branch index in solving order; std::vector compares
        // lexicographically, so consecutive keys must rise strictly.
        const auto key = [&](int k) {
            const auto& e =
                dynamic_cast<const ikfast::IkSolution<double>&>(list.GetSolution(k)).entries();
            std::vector<int> branches;
            for (int joint : {0, 2, 1, 4, 3, 5}) branches.push_back(e[joint].indices[0]);
            return branches;
        };
        for (int k = 1; k < n; ++k)
            velmora::test::check_that(key(k - 1) < key(k), "depth-first order");
        // Counts queries holding both a solution with a free J6 and one without; more than 100 of
        // the 4000 must do so for the mixed case to be truly exercised.
        bool free_j6 = false, fixed = false;
        for (int k = 0; k < n; ++k) {
            (list.GetSolution(k).GetFree().empty() ? fixed : free_j6) = true;
        }
        mixed += free_j6 && fixed;

        std::vector<double> from_list(6 * n), rows(6 * 8, -1.0);
        for (int k = 0; k < n; ++k) {
            const double zero_free[1] = {0.0};
            list.GetSolution(k).GetSolution(from_list.data() + 6 * k, zero_free);
        }
        IKSolver solver;
        CHECK(solver.ComputeIk(t, r, rows.data(), 8) == n);
        // std::min(n, 8) limits the comparison to the eight rows the buffer can hold.
        CHECK(std::memcmp(rows.data(), from_list.data(), sizeof(double) * 6 * std::min(n, 8)) == 0);
    }
    CHECK(mixed > 100);
}

}  // namespace

// Each name selects one group of checks for run_groups.
int main(int argc, char** argv) {
    return velmora::test::run_groups(argc, argv,
                                     {{"helpers", test_helpers},
                                      {"checked", test_checked},
                                      {"polyroots", test_polyroots},
                                      {"solver", test_solver},
                                      {"rows", test_rows},
                                      {"order", test_order},
                                      {"vector", test_vector_atan2}});
}
