# The Debian package of a cross build: the machine's dpkg knows nothing of
# the target's packages, so their owners and the package's dependencies come
# from the scratch root that tools/arm64-sysroot unpacked, whose
# .files/<package>.list files list each package's paths as installed.
# Included by package.cmake at configure time and by package_config.cmake
# when cpack runs.

# Sets `out` to the package of the scratch root `sysroot` that ships
# `path` (as installed, such as /lib/aarch64-linux-gnu/libc.so.6), or to "".
function(morlan_sysroot_package_of sysroot path out)
  file(GLOB _lists "${sysroot}/.files/*.list")
  set(_owner "")
  foreach(_list IN LISTS _lists)
    file(READ "${_list}" _paths)
    string(FIND "${_paths}" "\n${path}\n" _at)
    if(NOT _at EQUAL -1)
      get_filename_component(_owner "${_list}" NAME_WLE)
      break()
    endif()
  endforeach()
  set(${out} "${_owner}" PARENT_SCOPE)
endfunction()

# Sets `out` to the Depends entries of the shared libraries that the
# programs after `out` need, as dpkg-shlibdeps would for the C library: its package with the
# newest GLIBC_ symbol version any program asks for. Libraries that no
# package of the root ships (the package's own libjli.so) are left out.
function(morlan_sysroot_depends sysroot readelf multiarch out)
  set(_packages "")
  set(_glibc "")
  foreach(_program IN LISTS ARGN)
    execute_process(COMMAND "${readelf}" -dW -V "${_program}" OUTPUT_VARIABLE _text RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
      message(FATAL_ERROR "morlan: cannot read ${_program} with ${readelf}")
    endif()
    string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" _needed "${_text}")
    foreach(_entry IN LISTS _needed)
      string(REGEX REPLACE "Shared library: \\[(.+)\\]" "\\1" _soname "${_entry}")
      foreach(_dir IN ITEMS "/lib/${multiarch}" "/usr/lib/${multiarch}" /lib /usr/lib)
        morlan_sysroot_package_of("${sysroot}" "${_dir}/${_soname}" _owner)
        if(_owner)
          list(APPEND _packages "${_owner}")
          break()
        endif()
      endforeach()
    endforeach()
    string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" _versions "${_text}")
    foreach(_version IN LISTS _versions)
      string(SUBSTRING "${_version}" 6 -1 _version)
      if(NOT _glibc OR _version VERSION_GREATER _glibc)
        set(_glibc "${_version}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _packages)
  list(SORT _packages)
  set(_depends "")
  foreach(_package IN LISTS _packages)
    if(_package STREQUAL "libc6" AND _glibc)
      list(APPEND _depends "libc6 (>= ${_glibc})")
    else()
      list(APPEND _depends "${_package}")
    endif()
  endforeach()
  list(JOIN _depends ", " _joined)
  set(${out} "${_joined}" PARENT_SCOPE)
endfunction()
