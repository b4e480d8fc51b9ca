# The 64-bit Arm build on an x86-64 machine: Debian's cross compiler
# (g++-aarch64-linux-gnu), the arm64 packages that tools/arm64-sysroot
# unpacks into a scratch root (zlib, the C and C++ runtimes, the release-17
# runtime), and qemu-aarch64-static to run what the build made, with that
# root as its library prefix. Nothing is registered with the kernel: every
# aarch64 program is started through the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Set by the preset; a build directory of its own by default.
if(NOT MORLAN_SYSROOT)
  set(MORLAN_SYSROOT "${CMAKE_BINARY_DIR}/sysroot")
endif()
set(MORLAN_SYSROOT "${MORLAN_SYSROOT}" CACHE PATH "Scratch root of the arm64 packages (tools/arm64-sysroot)")
# The compiler checks run this file again in directories of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORLAN_SYSROOT)

if(NOT EXISTS "${MORLAN_SYSROOT}/.complete")
  execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../tools/arm64-sysroot" "${MORLAN_SYSROOT}"
    RESULT_VARIABLE _sysroot_status)
  if(NOT _sysroot_status EQUAL 0)
    message(FATAL_ERROR "tools/arm64-sysroot could not lay out ${MORLAN_SYSROOT}")
  endif()
endif()

# The emulator keeps an emulated program's setrlimit of its stack to itself,
# so the tests could not give the programs they start room for command lines
# of several megabytes: the limit is raised before the emulator starts.
find_program(MORLAN_QEMU qemu-aarch64-static REQUIRED)
find_program(MORLAN_PRLIMIT prlimit REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${MORLAN_PRLIMIT};--stack=268435456;${MORLAN_QEMU};-L;${MORLAN_SYSROOT}")

# Libraries and headers from the root and the compiler's own; programs
# (python3, dpkg) from the host.
set(CMAKE_FIND_ROOT_PATH "${MORLAN_SYSROOT}")
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
