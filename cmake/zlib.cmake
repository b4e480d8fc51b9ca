# zlib for libjli.so: the system's shared libz.so.1 by default, so that a
# security update of the system's zlib reaches every manifest the library
# inflates. MORLAN_ZLIB_STATIC=ON links the archive into the library
# instead, its names hidden, where the archive can be linked into a shared
# object; it saves the dynamic loader one library at start-up but ships a
# copy of zlib that only a rebuild updates. find_package(ZLIB) finds the
# target's zlib through the toolchain's search paths, so a cross or 32-bit
# build needs no path of its own here.
find_package(ZLIB REQUIRED)
option(MORLAN_ZLIB_STATIC "Link zlib's archive into libjli.so instead of the system's libz.so.1" OFF)

# Links `target` to zlib as MORLAN_ZLIB_STATIC chooses.
function(morlan_link_zlib target)
  set(_zlib ZLIB::ZLIB)
  if(MORLAN_ZLIB_STATIC)
    set(_zlib_dirs)
    foreach(_lib IN LISTS ZLIB_LIBRARIES)
      if(EXISTS "${_lib}")
        get_filename_component(_dir "${_lib}" DIRECTORY)
        list(APPEND _zlib_dirs "${_dir}")
      endif()
    endforeach()
    find_library(MORLAN_ZLIB_ARCHIVE NAMES libz.a HINTS ${_zlib_dirs} NO_DEFAULT_PATH)
    if(MORLAN_ZLIB_ARCHIVE)
      include(CheckCSourceCompiles)
      include(CMakePushCheckState)
      cmake_push_check_state(RESET)
      set(CMAKE_REQUIRED_INCLUDES ${ZLIB_INCLUDE_DIRS})
      set(CMAKE_REQUIRED_FLAGS -fPIC)
      set(CMAKE_REQUIRED_LINK_OPTIONS -shared -Wl,--exclude-libs,libz.a)
      set(CMAKE_REQUIRED_LIBRARIES "${MORLAN_ZLIB_ARCHIVE}")
      check_c_source_compiles("#include <zlib.h>
int morlan_probe(z_stream *s) { return inflateInit2(s, -MAX_WBITS) + inflate(s, Z_FINISH) + inflateEnd(s); }
int main(void) { return 0; }" MORLAN_ZLIB_ARCHIVE_SHAREABLE)
      cmake_pop_check_state()
    endif()
    if(MORLAN_ZLIB_ARCHIVE_SHAREABLE)
      set(_zlib "${MORLAN_ZLIB_ARCHIVE}")
      target_include_directories(${target} PRIVATE ${ZLIB_INCLUDE_DIRS})
      target_link_options(${target} PRIVATE -Wl,--exclude-libs,libz.a)
    else()
      message(WARNING "MORLAN_ZLIB_STATIC: no zlib archive that links into a shared object; ${target} links libz.so.1")
    endif()
  endif()
  target_link_libraries(${target} PRIVATE ${_zlib})
endfunction()
