# The owner of a path in a cross build's scratch root is the whole name of
# its package's list, dots and all. cmake -DSOURCE_DIR=... -DWORK_DIR=... -P
include("${SOURCE_DIR}/cmake/package_cross.cmake")

set(root "${WORK_DIR}/sysroot_package_test")
file(REMOVE_RECURSE "${root}")
file(WRITE "${root}/.files/libc6.list" "/.\n/lib/aarch64-linux-gnu/libc.so.6\n")
file(WRITE "${root}/.files/libssl1.1.list" "/.\n/usr/lib/aarch64-linux-gnu/libssl.so.1.1\n")
file(WRITE "${root}/.files/libstdc++6.list" "/.\n/usr/lib/aarch64-linux-gnu/libstdc++.so.6\n")

set(failed "")
foreach(row IN ITEMS
    "libc6=/lib/aarch64-linux-gnu/libc.so.6"
    "libssl1.1=/usr/lib/aarch64-linux-gnu/libssl.so.1.1"
    "libstdc++6=/usr/lib/aarch64-linux-gnu/libstdc++.so.6"
    "=/usr/lib/aarch64-linux-gnu/libjli.so")
  string(FIND "${row}" "=" at)
  string(SUBSTRING "${row}" 0 ${at} want)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${row}" ${at} -1 path)
  morlan_sysroot_package_of("${root}" "${path}" got)
  if(NOT got STREQUAL want)
    string(APPEND failed "\n  ${path}: '${got}', expected '${want}'")
  endif()
endforeach()
file(REMOVE_RECURSE "${root}")
if(failed)
  message(FATAL_ERROR "wrong owners:${failed}")
endif()
