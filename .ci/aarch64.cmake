# 64-bit Arm Linux through Debian's cross compiler (g++-aarch64-linux-gnu), against the CPython of
# an arm64 Debian root that runs the result under qemu-user. .ci/arm64 sets the environment:
#   ARM64_ROOT     the root (made with mmdebstrap)
#   ARM64_PYTHON   its CPython's version, major.minor
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(arm64_root "$ENV{ARM64_ROOT}")
if(NOT IS_DIRECTORY "${arm64_root}/usr/include/python$ENV{ARM64_PYTHON}")
  message(FATAL_ERROR "ARM64_ROOT and ARM64_PYTHON name no arm64 root with CPython headers")
endif()

# The root's headers for Python.h; its multiarch pyconfig.h is found through the root's include
# folder, searched after the cross compiler's own, so that the C library's headers stay the
# compiler's.
set(Python_INCLUDE_DIR "${arm64_root}/usr/include/python$ENV{ARM64_PYTHON}" CACHE PATH "")
set(CMAKE_C_FLAGS_INIT "-idirafter ${arm64_root}/usr/include")
set(CMAKE_CXX_FLAGS_INIT "-idirafter ${arm64_root}/usr/include")

# Programs built here (the C++ tests) run under qemu with the root's loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L "${arm64_root}")
