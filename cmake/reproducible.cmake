# Equal sources give equal binaries wherever they are built: the paths the
# compiler writes into debugging information and expanded file names are
# made relative to the source tree (and to the build tree when it lies
# outside). The build id hashes the whole file, so a path left in the
# debugging information would change the stripped program too. The
# sanitizer and fuzzing builds keep absolute paths: they ship nothing, and
# their leak suppressions match the sources by path.
if(NOT MORLAN_SANITIZE AND NOT MORLAN_FUZZ)
  add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
  cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${CMAKE_BINARY_DIR}" NORMALIZE _binary_inside)
  if(NOT _binary_inside)
    add_compile_options("-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/")
  endif()
endif()
