/*
 * Loads the kinematics shared library with dlopen and binds five ikfast_ entry points in the
 * constructor, so a missing file or symbol raises at construction rather than at the first call.
 * RTLD_NOW resolves the library's undefined symbols at load time, and RTLD_LOCAL keeps its symbols
 * out of later symbol lookups. solve_ik gives the library a zeroed buffer with head-room, calls
 * it, and checks the solution count it reports before returning.
 */
#include "kinlink_library.hpp"

#include <dlfcn.h>

namespace velmora::kinlink {
namespace {

// Rows of head-room past the contract's solutions: a general six-joint arm has at most 16
// distinct solutions, and a solver may list some twice.
constexpr std::size_t kSolutionBufferRows = 4 * kMaxSolutions;

// dlerror is cleared first so that only an error from this dlsym is seen. A missing symbol raises
// with dlerror's text, and a symbol that resolves to null raises with the name.
template <typename Fn>
Fn bind_function(void* handle, const char* name) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (const char* reason = dlerror(); reason != nullptr || symbol == nullptr) {
        throw MissingFunctionError(reason != nullptr ? reason : std::string(name) + ": symbol is null");
    }
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace

KinematicsLibrary::KinematicsLibrary(const std::string& path) : path_(path) {
    // On failure, dlerror gives the loader's reason; the path is used only when no reason is
    // available.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        throw LibraryLoadError(reason != nullptr ? reason : path + ": cannot be loaded");
    }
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
    // Zero-filled with kSolutionBufferRows × joint_count values, so writes past the reported rows
    // stay inside the buffer.
    result.values.assign(kSolutionBufferRows * joint_count, 0.0);
    std::int32_t reported = 0;
    const std::int32_t success = compute_ik_(eetrans.data(), eerot.data(), result.values.data(), &reported);
    // A failed call or zero solutions is an empty answer rather than an error; count is left as
    // IkSolutions initialises it.
    if (success == 0 || reported == 0) {
        return result;
    }
    // A negative count, or one above kMaxSolutions, raises SolutionCountError instead of being
    // clamped.
    if (reported < 0 || static_cast<std::size_t>(reported) > kMaxSolutions) {
        throw SolutionCountError("kinematics library reported " + std::to_string(reported) +
                                 " solutions; one call may return at most " + std::to_string(kMaxSolutions));
    }
    result.count = static_cast<std::size_t>(reported);
    return result;
}

}  // namespace velmora::kinlink
