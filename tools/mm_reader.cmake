# The project's one Matrix Market reader, for the tool, the tests, the
# benchmarks and the examples: header-only C++ (mm_reader.hpp, mm_file.hpp)
# with a C face (mm_reader.h) in a small static library. Internal: neither
# part of libvorn nor installed. Included by each directory that needs it.
if(NOT TARGET vorn_mm_reader)
  add_library(vorn_mm_reader STATIC ${CMAKE_CURRENT_LIST_DIR}/mm_reader_c.cpp)
  target_include_directories(vorn_mm_reader PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  set_target_properties(vorn_mm_reader PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()
