# Every report a contract check of libvorn or libvorn_exact can make,
# "module:line: text", read from the checks in src/ and exact/ and compared
# with tests/check_reports.txt.
# Module, line and text are part of the contract, so a report that changes
# or goes away fails here; a new check adds its line to the list (run with
# -DWRITE=ON to rewrite the list, then read its diff: only additions).
#   cmake -DSOURCE_DIR=<vorn's tree> [-DWRITE=ON] -P check_reports.cmake
cmake_policy(SET CMP0007 NEW)
set(list_file ${SOURCE_DIR}/tests/check_reports.txt)

# The module names behind modules::<key> (libvorn_exact's keys are named
# exact_..., so the two lists never share one).
file(STRINGS ${SOURCE_DIR}/src/vorn_core.hpp entries REGEX "inline constexpr char [a-z_]+\\[\\] = \"[a-z_]+[.]cpp\";")
file(STRINGS ${SOURCE_DIR}/exact/exact_core.hpp exact_entries
     REGEX "inline constexpr char [a-z_]+\\[\\] = \"[a-z_]+[.]cpp\";")
list(APPEND entries ${exact_entries})
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*char ([a-z_]+)\\[\\] = \"([a-z_]+[.]cpp)\".*" "\\1" key "${entry}")
  string(REGEX REPLACE ".*char ([a-z_]+)\\[\\] = \"([a-z_]+[.]cpp)\".*" "\\2" name "${entry}")
  set(module_${key} ${name})
endforeach()

set(reports "")
file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/exact/*.cpp
     ${SOURCE_DIR}/exact/*.hpp)
foreach(source IN LISTS sources)
  file(READ ${source} code)
  string(REPLACE ";" "@" code "${code}")
  # The names a file gives its module: its own, and those of the library's
  # headers it includes.
  get_filename_component(dir ${source} DIRECTORY)
  set(scope "${code}")
  string(REGEX MATCHALL "#include \"[a-z_/]+[.]hpp\"" includes "${code}")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "#include \"(.*)\"" "\\1" header "${include}")
    foreach(place ${dir} ${SOURCE_DIR}/src)
      if(EXISTS ${place}/${header})
        file(READ ${place}/${header} header_code)
        string(APPEND scope "${header_code}")
        break()
      endif()
    endforeach()
  endforeach()
  unset(alias_names)
  string(REGEX MATCHALL "constexpr auto &[a-z_]+ = [a-z:]*modules::[a-z_]+" aliases "${scope}")
  foreach(alias IN LISTS aliases)
    string(REGEX REPLACE "constexpr auto &([a-z_]+) = [a-z:]*modules::([a-z_]+)" "\\1" name "${alias}")
    string(REGEX REPLACE "constexpr auto &([a-z_]+) = [a-z:]*modules::([a-z_]+)" "\\2" key "${alias}")
    set(alias_${name} ${module_${key}})
    list(APPEND alias_names ${name})
  endforeach()
  string(REGEX MATCHALL
    "VORN_((EXACT_)?CHECK_AT\\(|(HAD|CHECK_IN|CHECK_INDEX_IN)\\([^,()]+,)[ \t\n]*[A-Za-z_:]+,[ \t\n]*[0-9]+,[ \t\n]*(\"[^\"]*\"([ \t\n]*\"[^\"]*\")*|[A-Za-z_]+)"
    uses "${code}")
  # Each use must be of that form, a literal line, or it would go unseen.
  string(REGEX REPLACE "#define VORN_[A-Z_]+\\(" "" undefined "${code}")
  string(REGEX MATCHALL "VORN_(EXACT_CHECK_AT|CHECK_AT|HAD|CHECK_IN|CHECK_INDEX_IN)\\(" all "${undefined}")
  list(LENGTH all n_all)
  list(LENGTH uses n_uses)
  if(NOT n_all EQUAL n_uses)
    message(FATAL_ERROR "${source}: ${n_all} checks, ${n_uses} of them with a module, a literal line "
                        "and a text: every check states its line as a number")
  endif()
  foreach(use IN LISTS uses)
    string(REGEX REPLACE "^VORN_((EXACT_)?CHECK_AT\\(|(HAD|CHECK_IN|CHECK_INDEX_IN)\\([^,()]+,)[ \t\n]*" "" use "${use}")
    string(REGEX REPLACE "^([A-Za-z_:]+),.*" "\\1" who "${use}")
    string(REGEX REPLACE "^[A-Za-z_:]+,[ \t\n]*([0-9]+),.*" "\\1" line "${use}")
    string(REGEX REPLACE "^[A-Za-z_:]+,[ \t\n]*[0-9]+,[ \t\n]*" "" text "${use}")
    string(REGEX REPLACE "\"[ \t\n]*\"" "" text "${text}")
    if(who MATCHES "modules::([a-z_]+)$")
      set(module "${module_${CMAKE_MATCH_1}}")
    elseif(DEFINED alias_${who})
      set(module "${alias_${who}}")
    else()
      message(FATAL_ERROR "${source}: no module known for the check `${who}, ${line}, ${text}'")
    endif()
    list(APPEND reports "${module}:${line}: ${text}")
  endforeach()
  foreach(name IN LISTS alias_names)
    unset(alias_${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES reports)
list(SORT reports)
list(LENGTH reports n_reports)
string(REPLACE ";" "\n" listed "${reports}")
string(REPLACE "@" ";" listed "${listed}")
if(WRITE)
  file(WRITE ${list_file} "${listed}\n")
  message(STATUS "${n_reports} reports written to ${list_file}")
  return()
endif()
file(READ ${list_file} expected)
if(NOT expected STREQUAL "${listed}\n")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/check_reports.now.txt "${listed}\n")
  execute_process(COMMAND diff -u ${list_file} ${CMAKE_CURRENT_BINARY_DIR}/check_reports.now.txt)
  message(FATAL_ERROR "the checks in src/ and exact/ no longer report what tests/check_reports.txt lists (diff above: - listed, + in src/)")
endif()
message(STATUS "the ${n_reports} check reports are those listed")
