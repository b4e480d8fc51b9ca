# The 64-bit Arm build on an x86-64 machine: Debian's cross compiler
# (g++-aarch64-linux-gnu) and the arm64 packages of the target (zlib, the C
# and C++ runtimes, the release-17 runtime), both unpacked by
# tools/arm64-sysroot into scratch directories (the cross tools mended there
# to work where nothing of them is installed), and qemu-aarch64-static to
# run what the build made, with the target's directory as its library
# prefix. Nothing is registered with the kernel: every aarch64 program is
# started through the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

# Set by the preset; directories of the build's own by default.
if(NOT MORLAN_SYSROOT)
  set(MORLAN_SYSROOT "${CMAKE_BINARY_DIR}/sysroot")
endif()
if(NOT MORLAN_CROSS_ROOT)
  set(MORLAN_CROSS_ROOT "${CMAKE_BINARY_DIR}/cross")
endif()
set(MORLAN_SYSROOT "${MORLAN_SYSROOT}" CACHE PATH "Scratch root of the target's arm64 packages (tools/arm64-sysroot)")
set(MORLAN_CROSS_ROOT "${MORLAN_CROSS_ROOT}" CACHE PATH "Scratch root of the unpacked cross compiler (tools/arm64-sysroot)")
# The compiler checks run this file again in directories of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORLAN_SYSROOT MORLAN_CROSS_ROOT)

# .mended: the unpacked cross tools start and link where nothing of them is
# installed (a tree laid out without it is mended in place).
if(NOT EXISTS "${MORLAN_SYSROOT}/.complete" OR NOT EXISTS "${MORLAN_CROSS_ROOT}/.complete"
   OR NOT EXISTS "${MORLAN_CROSS_ROOT}/.mended")
  execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../tools/arm64-sysroot" "${MORLAN_SYSROOT}" "${MORLAN_CROSS_ROOT}"
    RESULT_VARIABLE _sysroot_status)
  if(NOT _sysroot_status EQUAL 0)
    message(FATAL_ERROR "tools/arm64-sysroot could not lay out ${MORLAN_SYSROOT} and ${MORLAN_CROSS_ROOT}")
  endif()
endif()

# The compiler finds its own parts relative to where it lies.
file(GLOB _cross_cxx "${MORLAN_CROSS_ROOT}/usr/bin/aarch64-linux-gnu-g++-[0-9]*")
file(GLOB _cross_cc "${MORLAN_CROSS_ROOT}/usr/bin/aarch64-linux-gnu-gcc-[0-9]*")
list(FILTER _cross_cc EXCLUDE REGEX "-gcc-[0-9]+-")
if(NOT _cross_cxx OR NOT _cross_cc)
  message(FATAL_ERROR "${MORLAN_CROSS_ROOT} holds no aarch64-linux-gnu-gcc and -g++: remove it and configure again")
endif()
set(CMAKE_C_COMPILER "${_cross_cc}")
set(CMAKE_CXX_COMPILER "${_cross_cxx}")

# The emulator keeps an emulated program's setrlimit of its stack to itself,
# so the tests could not give the programs they start room for command lines
# of several megabytes: the limit that tests/support gives a child (256 MiB)
# is set before the emulator starts.
# The tests' own children inherit that limit: they start under the emulator
# alone (MORLAN_EMULATOR), no host program of ours before it to meet their
# environment (an aarch64 LD_PRELOAD, say).
find_program(MORLAN_QEMU qemu-aarch64-static REQUIRED)
find_program(MORLAN_PRLIMIT prlimit REQUIRED)
set(MORLAN_EMULATOR "${MORLAN_QEMU};-L;${MORLAN_SYSROOT}")
set(CMAKE_CROSSCOMPILING_EMULATOR "${MORLAN_PRLIMIT};--stack=268435456;${MORLAN_EMULATOR}")

# The root's libraries that a linked library needs in turn (libjli.so's
# libz.so.1), for the linker to check against.
foreach(_kind EXE SHARED MODULE)
  set(CMAKE_${_kind}_LINKER_FLAGS_INIT "-Wl,-rpath-link,${MORLAN_SYSROOT}/lib/aarch64-linux-gnu:${MORLAN_SYSROOT}/usr/lib/aarch64-linux-gnu")
endforeach()

# Libraries and headers from the root and the compiler's own; programs
# (python3, dpkg) from the host.
set(CMAKE_FIND_ROOT_PATH "${MORLAN_SYSROOT}")
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
