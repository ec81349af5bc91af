// The kinematics library loaded at run time, and the planner's IK solver over it: loader
// refusals, the solutions as the controller lists them (joint degrees, the library's order,
// wrapped and inside the ranges), and a forward-then-inverse round trip with the real library.
#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "../check.hpp"
#include "core/arm/kinematics_convention.hpp"
#include "core/cartesian/kinematics_library.hpp"
#include "core/cartesian/library_ik_solver.hpp"

namespace {

using namespace velmora;
using core::JointValues;
using test::check_that;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr core::Vector3 kAnyPosition{0.2, 0.0, 0.3};
constexpr core::Matrix3 kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// The scripted stand-in replays whatever rows were set last; the loader shares its one copy.
void script_ik(const std::vector<std::array<double, 6>>& rows, std::int32_t result) {
    void* handle = dlopen(SCRIPTED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    check_that(handle != nullptr, "the scripted library loads");
    using SetIk = void (*)(const double*, std::int32_t, std::int32_t);
    auto set_ik = reinterpret_cast<SetIk>(dlsym(handle, "scripted_set_ik"));
    std::vector<double> flat;
    for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
    set_ik(flat.data(), static_cast<std::int32_t>(rows.size()), result);
}

// Solver radians of the given joint degrees, as the library would report them.
std::array<double, 6> radians_of(const JointValues& degrees) {
    const JointValues r = kinematics::joint_degrees_to_solver_radians(degrees);
    return {r[0], r[1], r[2], r[3], r[4], r[5]};
}

template <typename Error, typename F>
bool throws(F&& f) {
    try {
        f();
    } catch (const Error&) {
        return true;
    }
    return false;
}

void loading() {
    CHECK(throws<core::LibraryLoadError>([] { core::KinematicsLibrary("/nonexistent/lib.so"); }));
    bool named = false;
    try {
        core::KinematicsLibrary library(LACKING_LIBRARY);
    } catch (const core::MissingFunctionError& e) {
        named = std::string(e.what()).find("ikfast_quat_to_rot") != std::string::npos;
    }
    check_that(named, "a missing function is refused by its name");
    const auto library = std::make_shared<const core::KinematicsLibrary>(SCRIPTED_LIBRARY);
    CHECK(library->get_num_joints() == 6);
}

void listing() {
    core::LibraryIkSolver solver(std::make_shared<const core::KinematicsLibrary>(SCRIPTED_LIBRARY));
    const JointValues a{10, 20, 30, 40, 50, 60};
    const JointValues b{300, 100, 150, 200, 10, 330};
    // A joint a whole turn out is wrapped back; one outside its range or not a number drops
    // the row; order and duplicates stay as the library gave them.
    JointValues turned = a;
    turned[0] += 360;
    JointValues out_of_range = a;
    out_of_range[1] = 200;
    auto not_a_number = radians_of(a);
    not_a_number[4] = kNan;
    script_ik(
        {radians_of(b), radians_of(out_of_range), radians_of(turned), not_a_number, radians_of(b)},
        1);
    const auto listed = solver.solve(core::Pose{kIdentity, kAnyPosition}, a);
    const std::vector<JointValues> expected{b, a, b};
    bool same = listed.size() == expected.size();
    for (std::size_t i = 0; same && i < listed.size(); ++i) {
        for (std::size_t k = 0; k < 6; ++k)
            same = same && std::fabs(listed[i][k] - expected[i][k]) < 1e-9;
    }
    check_that(same, "kept rows in the library's order, wrapped, duplicates kept");
    check_that(solver.keep(1) == listed[1], "a kept solution is the one listed");

    script_ik({radians_of(a)}, 0);  // rows but no success: nothing
    CHECK(solver.solve(kAnyPosition, kIdentity).empty());
    script_ik(std::vector<std::array<double, 6>>(core::kMaxSolutions, radians_of(a)), 1);
    CHECK(solver.solve(kAnyPosition, kIdentity).size() == core::kMaxSolutions);
    script_ik(std::vector<std::array<double, 6>>(core::kMaxSolutions + 1, radians_of(a)), 1);
    CHECK(throws<core::SolutionCountError>([&] { solver.solve(kAnyPosition, kIdentity); }));
}

void round_trip() {
    const auto library = std::make_shared<const core::KinematicsLibrary>(REAL_LIBRARY);
    core::LibraryIkSolver solver(library);
    const std::vector<JointValues> poses{
        {180, 90, 83, 30, 110, 30}, {150, 60, 100, 90, 80, 200}, {200, 120, 40, 250, 150, 60}};
    for (const JointValues& joints : poses) {
        const JointValues radians = kinematics::joint_degrees_to_solver_radians(joints);
        core::Vector3 position{};
        core::Matrix3 rotation{};
        library->compute_fk(radians.data(), position.data(), rotation.data());
        bool found = false;
        for (const JointValues& solution : solver.solve(position, rotation)) {
            double largest = 0;
            for (std::size_t k = 0; k < 6; ++k) {
                largest = std::max(largest, std::fabs(solution[k] - joints[k]));
            }
            found = found || largest < 1e-6;
        }
        check_that(found, "the joints a pose came from are among its solutions");
    }
}

}  // namespace

int main(int argc, char** argv) {
    return test::run_groups(
        argc, argv, {{"loading", loading}, {"listing", listing}, {"round_trip", round_trip}});
}
