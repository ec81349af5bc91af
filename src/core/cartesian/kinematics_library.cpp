/*
 * Loads a shared library with dlopen and resolves five exported functions into member function
 * pointers. It throws LibraryLoadError when loading fails and MissingFunctionError when a function
 * cannot be bound. solve_ik allocates a zeroed buffer with head-room rows and hands it to
 * solve_ik_into. solve_ik_into checks the buffer size, calls the library's inverse-kinematics
 * function, and turns its status and count into a solution count or a SolutionCountError.
 */
#include "core/cartesian/kinematics_library.hpp"

#include <dlfcn.h>

namespace velmora::core {
namespace {

template <typename Fn>
Fn bind_function(void* handle, const char* name) {
    // Clears any earlier error first, so the dlerror after dlsym reports only this lookup; a null
    // symbol with no error is refused too.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (const char* reason = dlerror(); reason != nullptr || symbol == nullptr) {
        throw MissingFunctionError(reason != nullptr ? reason
                                                     : std::string(name) + ": symbol is null");
    }
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace

KinematicsLibrary::KinematicsLibrary(const std::string& path) : path_(path) {
    // RTLD_NOW resolves every undefined symbol at load, so a library with unresolvable symbols
    // fails here rather than at its first call; RTLD_LOCAL keeps its symbols from resolving those
    // of libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        throw LibraryLoadError(reason != nullptr ? reason : path + ": cannot be loaded");
    }
    // Functions bind in this order, and the first missing one throws MissingFunctionError from the
    // constructor.
    get_num_joints_ = bind_function<GetNumJointsFn>(handle_, "ikfast_get_num_joints");
    compute_fk_ = bind_function<ComputeFkFn>(handle_, "ikfast_compute_fk");
    compute_ik_ = bind_function<ComputeIkFn>(handle_, "ikfast_compute_ik");
    rot_to_quat_ = bind_function<RotToQuatFn>(handle_, "ikfast_rot_to_quat");
    quat_to_rot_ = bind_function<QuatToRotFn>(handle_, "ikfast_quat_to_rot");
}

IkSolutions KinematicsLibrary::solve_ik(std::span<const double, kPositionSize> eetrans,
                                        std::span<const double, kRotationSize> eerot,
                                        std::size_t joint_count) const {
    IkSolutions result;
    result.joint_count = joint_count;
    // With joint_count 6 this is 32 * 6 = 192 zeroed values; count then tells how many leading
    // rows hold solutions.
    result.values.assign(kSolutionBufferRows * joint_count, 0.0);
    result.count = solve_ik_into(eetrans.data(), eerot.data(), result.values, joint_count);
    return result;
}

std::size_t KinematicsLibrary::solve_ik_into(const double* eetrans, const double* eerot,
                                             std::span<double> rows,
                                             std::size_t joint_count) const {
    if (rows.size() < kSolutionBufferRows * joint_count) {
        throw std::length_error("solution buffer smaller than its head-room");
    }
    std::int32_t reported = 0;
    const std::int32_t success = compute_ik_(eetrans, eerot, rows.data(), &reported);
    // A zero status or a zero count both mean no solution, and the rows are not read.
    if (success == 0 || reported == 0) {
        return 0;
    }
    // Example: 9 reported solutions throws, even though the 32-row buffer took the writes.
    if (reported < 0 || static_cast<std::size_t>(reported) > kMaxSolutions) {
        throw SolutionCountError("kinematics library reported " + std::to_string(reported) +
                                 " solutions; one call may return at most " +
                                 std::to_string(kMaxSolutions));
    }
    return static_cast<std::size_t>(reported);
}

}  // namespace velmora::core
