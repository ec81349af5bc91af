/*
 * Holds the same docstring constants as solver_docs.hpp, in the same namespace, but without the
 * "name(signature)" headers. help() therefore shows only the text, and inspect.signature gets no
 * text signature from these strings. Because the names collide, only one of the two headers can be
 * included in a translation unit.
 */
#pragma once
// Docstrings of the kinlink module, in the layout Python programmers expect from help().

namespace velmora::kinlink::docs {

// Same text as solver_docs.hpp's kModule, with the leading newline for help()'s layout.
inline constexpr const char* kModule =
    "\nPython wrapper for IKFast solver, loading the kinematics library at run time by file name\n"
    "Provides easy-to-use Python interface for forward and inverse kinematics\n";

inline constexpr const char* kSolver = "Python wrapper for IKFast kinematics solver";

// Without a header, the library_path parameter and its None default appear only in this prose.
inline constexpr const char* kInit =
    "Initialize the IKFast solver\n"
    "\n"
    "Args:\n"
    "    library_path: Path to the kinsolve shared library.\n"
    "                 If None, searches in common locations.";

// The argument names appear only in the Args section here, since no signature header precedes
// them.
inline constexpr const char* kComputeFk =
    "Compute forward kinematics\n"
    "\n"
    "Args:\n"
    "    joint_angles: Array of joint angles in radians (shape: [6])\n"
    "\n"
    "Returns:\n"
    "    position: End-effector position [x, y, z]\n"
    "    rotation: End-effector rotation matrix (3x3)";

inline constexpr const char* kComputeIk =
    "Compute inverse kinematics\n"
    "\n"
    "Args:\n"
    "    position: End-effector position [x, y, z]\n"
    "    rotation: End-effector rotation matrix (3x3) or quaternion [w, x, y, z]\n"
    "\n"
    "Returns:\n"
    "    List of joint angle solutions (each solution is an array of 6 angles in radians)";

inline constexpr const char* kRotToQuat =
    "Convert rotation matrix to quaternion\n"
    "\n"
    "Args:\n"
    "    rotation_matrix: 3x3 rotation matrix\n"
    "\n"
    "Returns:\n"
    "    Quaternion [w, x, y, z]";

inline constexpr const char* kQuatToRot =
    "Convert quaternion to rotation matrix\n"
    "\n"
    "Args:\n"
    "    quaternion: Quaternion [w, x, y, z]\n"
    "\n"
    "Returns:\n"
    "    3x3 rotation matrix";

inline constexpr const char* kVelmoraFk =
    "Compute forward kinematics with joint offsets and return rotation matrix\n"
    "\n"
    "Args:\n"
    "    degrees_list: List of 6 joint angles in degrees (as used in Velmora robot)\n"
    "\n"
    "Returns:\n"
    "    position: End-effector position [x, y, z] in meters\n"
    "    rotation_matrix: End-effector rotation matrix (3x3)";

inline constexpr const char* kVelmoraIk =
    "Compute inverse kinematics with joint offsets from rotation matrix\n"
    "\n"
    "Args:\n"
    "    xyz: End-effector position [x, y, z] in meters\n"
    "    rotation_matrix: End-effector rotation matrix (3x3)\n"
    "\n"
    "Returns:\n"
    "    List of solutions, each is a list of 6 joint angles in degrees (as used in Velmora robot)";

// Just the summary line; no signature text is given for main.
inline constexpr const char* kMain = "Example usage";

}  // namespace velmora::kinlink::docs
