# The generated reference is the headers' own: each header has its page,
# calls of the C library, of libvorn_exact and of the C++ layer are there
# with the words of their comments, and Doxygen reported nothing.
#   HTML      the reference's html folder
#   WARNINGS  Doxygen's warning log
file(READ "${WARNINGS}" warnings)
if(NOT warnings STREQUAL "")
  message(FATAL_ERROR "Doxygen warned:\n${warnings}")
endif()
# page | a name on it | words of that name's comment (HTML as Doxygen writes it)
set(cases
  "vorn_8h.html|vorn_matrix_alloc|A new empty n_rows x n_cols matrix over"
  "vorn_8h.html|vorn_lu_kernel|A basis of the kernel { x : m x = 0 }"
  "vorn_8h.html|vorn_matrix_transpose|"
  "vorn_8h.html|vorn_modular_init|a composite modulus would turn elimination"
  "vorn_8h.html|VORN_VERSION_MAJOR|The version of this header"
  "vorn_8hpp.html|vorn::value_type|a header-only C++17 layer over the C ABI"
  "classvorn_1_1lu.html|vorn::lu|"
  "classvorn_1_1matrix.html|vorn::matrix|"
  "vorn__exact_8h.html|vorn_exact_solve|"
  "vorn__exact_8h.html|vorn_exact_kernel|"
  "vorn__exact_8h.html|vorn_exact_rank|"
  "vorn__exact_8h.html|vorn_mpq_value_info|The descriptor for mpq_t")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 page)
  list(GET fields 1 name)
  set(words "")
  list(LENGTH fields n)
  if(n GREATER 2)
    list(GET fields 2 words)
  endif()
  if(NOT EXISTS "${HTML}/${page}")
    message(FATAL_ERROR "the reference has no page ${page}")
  endif()
  file(READ "${HTML}/${page}" text)
  # Tags and entities out, so that the words are found across links.
  string(REGEX REPLACE "<[^>]*>" "" text "${text}")
  string(REPLACE "&#160;" " " text "${text}")
  string(REPLACE "&gt;" ">" text "${text}")
  string(REPLACE "&lt;" "<" text "${text}")
  string(REPLACE "&amp;" "&" text "${text}")
  string(FIND "${text}" "${name}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${page} does not name ${name}")
  endif()
  if(NOT words STREQUAL "")
    string(FIND "${text}" "${words}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${page} lacks the comment of ${name}: '${words}'")
    endif()
  endif()
endforeach()
list(LENGTH cases count)
message(STATUS "the reference has ${count} names with their comments")
