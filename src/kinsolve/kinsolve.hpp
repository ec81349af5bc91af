#pragma once

// Public interface of the kinematics library: the solver's own entry points (C++) and the five
// plain C functions over caller-owned arrays of doubles.

#include "ikfast_solution_list.hpp"
#include "kinsolve_export.hpp"

// Solver entry points of the IKFast interface.
KINSOLVE_API void ComputeFk(const double* joints, double* eetrans, double* eerot);
KINSOLVE_API bool ComputeIk(const double* eetrans, const double* eerot, const double* pfree,
                            ikfast::IkSolutionListBase<double>& solutions);
KINSOLVE_API bool ComputeIk2(const double* eetrans, const double* eerot, const double* pfree,
                             ikfast::IkSolutionListBase<double>& solutions, void* extra);
KINSOLVE_API int GetNumJoints();
KINSOLVE_API int GetNumFreeParameters();
KINSOLVE_API int* GetFreeParameters();
KINSOLVE_API int GetIkRealSize();
KINSOLVE_API int GetIkType();
KINSOLVE_API const char* GetKinematicsHash();
KINSOLVE_API const char* GetIkFastVersion();

extern "C" {

// Rows of the caller's solution buffer (8 x 6 doubles).
inline constexpr int kIkfastMaxSolutions = 8;

KINSOLVE_API int ikfast_get_num_joints();
KINSOLVE_API void ikfast_compute_fk(const double* joints, double* eetrans, double* eerot);
// Returns 1 with up to kIkfastMaxSolutions rows written, or 0 with *num_solutions = 0.
KINSOLVE_API int ikfast_compute_ik(const double* eetrans, const double* eerot, double* solutions,
                                   int* num_solutions);
KINSOLVE_API void ikfast_rot_to_quat(const double* rot, double* quat);
KINSOLVE_API void ikfast_quat_to_rot(const double* quat, double* rot);

}  // extern "C"
