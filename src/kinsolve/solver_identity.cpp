// Identity of the generated solver as the IKFast interface reports it.

#include "arm_geometry.hpp"
#include "kinsolve.hpp"

namespace {
// Full 6D pose of the flange (position and orientation).
constexpr int kIkTypeTransform6D = 0x67000001;
constexpr char kKinematicsHash[] = "6c1f0e9a3b47d25c8e90a4f7b2d31c58";
constexpr char kIkFastVersion[] = "0x10000049";
}  // namespace

int GetNumJoints() { return kinsolve::kNumJoints; }
int GetNumFreeParameters() { return 0; }
int* GetFreeParameters() { return nullptr; }
int GetIkRealSize() { return sizeof(double); }
int GetIkType() { return kIkTypeTransform6D; }
const char* GetKinematicsHash() { return kKinematicsHash; }
const char* GetIkFastVersion() { return kIkFastVersion; }
