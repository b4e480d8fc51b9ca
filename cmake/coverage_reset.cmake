cmake_minimum_required(VERSION 3.25)
# Removes the coverage counts below DIR, so that the next run counts alone.
file(GLOB_RECURSE _counts "${DIR}/*.gcda")
if(_counts)
  file(REMOVE ${_counts})
endif()
