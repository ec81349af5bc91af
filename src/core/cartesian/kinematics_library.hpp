#pragma once
// The kinematics library, loaded at run time by file name, and its five exported functions.
// The Python glue maps the errors below onto Python exceptions.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::core {

// The loader refused the file; what() is the loader's own reason.
struct LibraryLoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file loaded but lacks an exported function; what() names it.
struct MissingFunctionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The library reported more solutions than one call may return.
struct SolutionCountError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kPositionSize = 3;
inline constexpr std::size_t kRotationSize = 9;
inline constexpr std::size_t kQuaternionSize = 4;
// The most solutions one inverse-kinematics call may report.
inline constexpr std::size_t kMaxSolutions = 8;
// Rows of a solution buffer: head-room past the contract's solutions, so that a library that
// reports too many writes into memory of ours before it is refused. A general six-joint arm has
// at most 16 distinct solutions, and a solver may list some twice.
inline constexpr std::size_t kSolutionBufferRows = 4 * kMaxSolutions;

// Solutions of one inverse-kinematics call, row after row of joint_count solver angles.
struct IkSolutions {
    std::size_t count = 0;
    std::size_t joint_count = 0;
    std::vector<double> values;

    std::span<const double> row(std::size_t i) const {
        return std::span<const double>(values).subspan(i * joint_count, joint_count);
    }
};

class KinematicsLibrary {
public:
    // Loads the file and binds the five functions. The library is never unloaded: solutions and
    // callers may outlive any one owner, and the library keeps no state worth releasing.
    explicit KinematicsLibrary(const std::string& path);

    const std::string& path() const { return path_; }

    // The calls below trust the caller for array sizes, as the library itself does.
    std::int32_t get_num_joints() const { return get_num_joints_(); }
    void compute_fk(const double* joints, double* eetrans, double* eerot) const {
        compute_fk_(joints, eetrans, eerot);
    }
    std::int32_t compute_ik(const double* eetrans, const double* eerot, double* solutions_out,
                            std::int32_t* num_solutions) const {
        return compute_ik_(eetrans, eerot, solutions_out, num_solutions);
    }
    void rot_to_quat(const double* rot, double* quat) const { rot_to_quat_(rot, quat); }
    void quat_to_rot(const double* quat, double* rot) const { quat_to_rot_(quat, rot); }

    // Solves into a buffer with head-room beyond the contract's rows, so that a library reporting
    // too many solutions writes into memory of ours before it is refused with SolutionCountError.
    IkSolutions solve_ik(std::span<const double, kPositionSize> eetrans,
                         std::span<const double, kRotationSize> eerot,
                         std::size_t joint_count) const;
    // The same into the caller's rows, which hold kSolutionBufferRows * joint_count values.
    // Returns the number of solutions.
    std::size_t solve_ik_into(const double* eetrans, const double* eerot, std::span<double> rows,
                              std::size_t joint_count) const;

private:
    using GetNumJointsFn = std::int32_t (*)();
    using ComputeFkFn = void (*)(const double*, double*, double*);
    using ComputeIkFn = std::int32_t (*)(const double*, const double*, double*, std::int32_t*);
    using RotToQuatFn = void (*)(const double*, double*);
    using QuatToRotFn = void (*)(const double*, double*);

    std::string path_;
    void* handle_ = nullptr;
    GetNumJointsFn get_num_joints_ = nullptr;
    ComputeFkFn compute_fk_ = nullptr;
    ComputeIkFn compute_ik_ = nullptr;
    RotToQuatFn rot_to_quat_ = nullptr;
    QuatToRotFn quat_to_rot_ = nullptr;
};

}  // namespace velmora::core
