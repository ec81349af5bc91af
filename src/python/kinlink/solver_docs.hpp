/*
 * Holds the kinlink module's docstrings as string constants and contains no code. Each function
 * and method docstring begins with a "name(signature)" header followed by "--" and a blank line.
 * That header lets help() and inspect.signature show parameter names for functions written in C++.
 * The module and class docstrings carry no such header. The constants share their names and
 * namespace with those in kinlink_docs.hpp, so a translation unit can include only one of the two
 * files.
 */
#pragma once
// Docstrings of the kinlink module, in the layout Python programmers expect from help().
// A leading "name(signature)\n--\n\n" is CPython's own convention for built-in functions: it
// becomes __text_signature__ (for inspect.signature) and is not part of __doc__.

namespace velmora::kinlink::docs {

// The leading newline starts the text on its own line under the module name in help().
inline constexpr const char* kModule =
    "\nPython wrapper for IKFast solver, loading the kinematics library at run time by file name\n"
    "Provides easy-to-use Python interface for forward and inverse kinematics\n";

// The class text has no signature header; the parameters are documented in kInit.
inline constexpr const char* kSolver = "Python wrapper for IKFast kinematics solver";

// The default None in the header matches the constructor, which takes either None or an exact str.
inline constexpr const char* kInit =
    "__init__(self, library_path=None)\n--\n\n"
    "Initialize the IKFast solver\n"
    "\n"
    "Args:\n"
    "    library_path: Path to the kinsolve shared library.\n"
    "                 If None, searches in common locations.";

// The header names the parameter joint_angles, so keyword callers must use that spelling for it to
// match the signature shown.
inline constexpr const char* kComputeFk =
    "compute_fk(self, joint_angles)\n--\n\n"
    "Compute forward kinematics\n"
    "\n"
    "Args:\n"
    "    joint_angles: Array of joint angles in radians (shape: [6])\n"
    "\n"
    "Returns:\n"
    "    position: End-effector position [x, y, z]\n"
    "    rotation: End-effector rotation matrix (3x3)";

// The docstring accepts either a 3×3 matrix or a [w, x, y, z] quaternion for rotation.
inline constexpr const char* kComputeIk =
    "compute_ik(self, position, rotation)\n--\n\n"
    "Compute inverse kinematics\n"
    "\n"
    "Args:\n"
    "    position: End-effector position [x, y, z]\n"
    "    rotation: End-effector rotation matrix (3x3) or quaternion [w, x, y, z]\n"
    "\n"
    "Returns:\n"
    "    List of joint angle solutions (each solution is an array of 6 angles in radians)";

inline constexpr const char* kRotToQuat =
    "rot_to_quat(self, rotation_matrix)\n--\n\n"
    "Convert rotation matrix to quaternion\n"
    "\n"
    "Args:\n"
    "    rotation_matrix: 3x3 rotation matrix\n"
    "\n"
    "Returns:\n"
    "    Quaternion [w, x, y, z]";

inline constexpr const char* kQuatToRot =
    "quat_to_rot(self, quaternion)\n--\n\n"
    "Convert quaternion to rotation matrix\n"
    "\n"
    "Args:\n"
    "    quaternion: Quaternion [w, x, y, z]\n"
    "\n"
    "Returns:\n"
    "    3x3 rotation matrix";

// This one documents degrees in the robot's convention, unlike compute_fk, which takes radians.
inline constexpr const char* kVelmoraFk =
    "velmora_ikfast_fk(self, degrees_list)\n--\n\n"
    "Compute forward kinematics with joint offsets and return rotation matrix\n"
    "\n"
    "Args:\n"
    "    degrees_list: List of 6 joint angles in degrees (as used in Velmora robot)\n"
    "\n"
    "Returns:\n"
    "    position: End-effector position [x, y, z] in meters\n"
    "    rotation_matrix: End-effector rotation matrix (3x3)";

// The result is documented as plain lists of degrees, not arrays of radians as in compute_ik.
inline constexpr const char* kVelmoraIk =
    "velmora_ikfast_ik_from_R(self, xyz, rotation_matrix)\n--\n\n"
    "Compute inverse kinematics with joint offsets from rotation matrix\n"
    "\n"
    "Args:\n"
    "    xyz: End-effector position [x, y, z] in meters\n"
    "    rotation_matrix: End-effector rotation matrix (3x3)\n"
    "\n"
    "Returns:\n"
    "    List of solutions, each is a list of 6 joint angles in degrees (as used in Velmora robot)";

// The header has no self, as for a module-level function.
inline constexpr const char* kMain = "main()\n--\n\nExample usage";

}  // namespace velmora::kinlink::docs
