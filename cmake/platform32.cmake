# MORLAN_M32=ON: the 32-bit x86 build on an x86-64 machine, with Debian's
# multilib compiler (g++-multilib) and its 32-bit zlib (lib32z1-dev, under
# /usr/lib32: unlike zlib1g-dev:i386 it installs without touching the host's
# own packages). Included before project(), so that the compiler checks
# already see -m32.
option(MORLAN_M32 "Build for 32-bit x86 (-m32)" OFF)
if(MORLAN_M32)
  set(CMAKE_C_FLAGS_INIT "-m32")
  set(CMAKE_CXX_FLAGS_INIT "-m32")
  list(APPEND CMAKE_LIBRARY_PATH /usr/lib32)
endif()

# After project(): the flags above only take in a fresh build directory.
macro(morlan_check_word_size)
  if(MORLAN_M32 AND NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    message(FATAL_ERROR "MORLAN_M32 needs a fresh build directory (this one was configured for ${CMAKE_SIZEOF_VOID_P}-byte pointers)")
  endif()
endmacro()

# Every 32-bit target, the tests' too, with 64-bit file offsets, as Debian
# builds its i386 packages: the C library's 32-bit-offset functions (open,
# stat, readdir, ...) fail with EOVERFLOW on a file past 2 GiB or an inode
# number past 32 bits. Called after project(), once the word size is known;
# tests/CMakeLists.txt checks the built programs' imports.
macro(morlan_large_file_offsets)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_compile_definitions(_FILE_OFFSET_BITS=64)
  endif()
endmacro()
