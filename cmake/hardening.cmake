# The flags a Debian build hardens a program with, on the launcher and
# libjli.so of every build that ships (the plain build, the bench build and
# the package made from either): position-independent executables, the
# strong stack protector, fortified C library calls, and a read-only
# relocation table resolved at load time. The sanitizer and fuzzing builds leave them out:
# their instrumentation already checks the same faults and fortified calls
# would hide some of them from it.
#
# Only compiler and linker words, no paths: a cross build reuses the module
# as it is.
include(CheckPIESupported)

if(MORLAN_SANITIZE OR MORLAN_FUZZ)
  set(_harden_default OFF)
else()
  set(_harden_default ON)
endif()
option(MORLAN_HARDEN "Build with PIE, the stack protector, fortified calls and full RELRO" ${_harden_default})

if(MORLAN_HARDEN)
  check_pie_supported(LANGUAGES C CXX)
  message(STATUS "Hardening: PIE, -fstack-protector-strong, -D_FORTIFY_SOURCE=2 (optimised builds), -z relro -z now")
endif()

# Hardens the targets that ship, and the library of the same sources that
# the unit tests run. The fortified calls need the optimiser's knowledge of
# object sizes: a Debug build (-O0) would only get the C library's warning.
# The toolchain may define a fortify level already; ours replaces it.
function(morlan_harden)
  if(NOT MORLAN_HARDEN)
    return()
  endif()
  foreach(_target IN LISTS ARGN)
    set_target_properties(${_target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${_target} PRIVATE -fstack-protector-strong
      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    target_link_options(${_target} PRIVATE -Wl,-z,relro -Wl,-z,now)
  endforeach()
endfunction()
