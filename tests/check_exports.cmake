# Compares the dynamic symbols a library defines with the names its public
# header declares: they must be the same set, all of them vorn_ names.
# A static archive is read for its global symbols instead; it also holds the
# library's internal C++ functions, which link into the program but stay in
# namespace vorn (mangled _ZN4vorn...), so they are no part of the comparison.
if(LIB MATCHES "[.]a$")
  set(static TRUE)
  set(nm_table -g)
else()
  set(static FALSE)
  set(nm_table -D)
endif()
execute_process(COMMAND nm ${nm_table} --defined-only ${LIB}
                OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" lines "${nm_out}")
set(exported "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
  string(REGEX REPLACE "^[0-9a-f]+ ([A-Za-z]) .*" "\\1" kind "${line}")
  # AddressSanitizer gives every exported variable an ODR indicator of its
  # own, and clang's check of indirect calls the type info of each function
  # type it sees (the library has no RTTI of its own): the sanitizers'
  # bookkeeping, not part of the interface. In an archive, the internal
  # names may also be const members and local entities of namespace vorn,
  # and weak copies of inline and template code (a standard algorithm's
  # instantiation, say) that every program using them defines for itself.
  if(name MATCHES "^__odr_asan[.]" OR name MATCHES "^_ZT[IS]F")
    continue()
  endif()
  if(static AND (name MATCHES "^_Z(N|NK|ZN|ZNK)4vorn" OR kind MATCHES "^[WVu]$"))
    continue()
  endif()
  list(APPEND exported "${name}")
endforeach()

cmake_policy(SET CMP0007 NEW)
file(READ ${HEADER} header)
# Semicolons would split CMake lists: read declarations up to "(" or "@".
string(REPLACE ";" "@" header "${header}")
# API names the export macro (VORN_API unless told).
if(NOT API)
  set(API VORN_API)
endif()
string(REGEX MATCHALL "\n${API}[^@(]*[(@]" decls "${header}")
set(declared "")
foreach(decl IN LISTS decls)
  string(REGEX MATCH "[A-Za-z_][A-Za-z_0-9]*[ \t\n]*[(@]$" tail "${decl}")
  string(REGEX REPLACE "[ \t\n(@]" "" name "${tail}")
  list(APPEND declared "${name}")
endforeach()

list(REMOVE_DUPLICATES exported)
set(failed FALSE)
foreach(name IN LISTS exported)
  if(NOT name MATCHES "^(vorn_|VORN_M_VALUE$)")
    message(SEND_ERROR "exported symbol without the vorn_ prefix: ${name}")
    set(failed TRUE)
  endif()
  list(FIND declared "${name}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "exported but not declared in the header: ${name}")
    set(failed TRUE)
  endif()
endforeach()
foreach(name IN LISTS declared)
  if(NOT REQUIRE_ALL)
    break()
  endif()
  list(FIND exported "${name}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "declared in the header but not exported: ${name}")
    set(failed TRUE)
  endif()
endforeach()
list(LENGTH exported n_exported)
list(LENGTH declared n_declared)
if(failed)
  message(FATAL_ERROR "symbol check failed")
endif()
message(STATUS "${n_exported} exported symbols match the ${n_declared} declared names")
