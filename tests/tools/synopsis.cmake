# The synopsis of vorn-solve is one text in three places: the usage lines of
# `vorn-solve --help`, the indented block that opens docs/vorn-solve.md, and
# the one under the README's heading of the tool.
#   TOOL    vorn-solve
#   DOC     docs/vorn-solve.md
#   README  README.md
execute_process(COMMAND "${TOOL}" --help RESULT_VARIABLE rc OUTPUT_VARIABLE help)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vorn-solve --help exited with ${rc}")
endif()
# Each synopsis as its lines without their indentation or "usage: ", each
# line ended by a line feed.
string(REGEX MATCH "usage: vorn-solve [^\n]*\n( +vorn-solve [^\n]*\n)*" from_help "${help}")
string(REGEX REPLACE "(usage: | +)vorn-solve " "vorn-solve " from_help "${from_help}")

function(synopsis_of file heading out)
  file(READ "${file}" text)
  string(FIND "${text}" "${heading}" start)
  if(start LESS 0)
    message(FATAL_ERROR "${file} has no line '${heading}'")
  endif()
  string(SUBSTRING "${text}" ${start} -1 text)
  string(REGEX MATCH "\n    vorn-solve [^\n]*\n(    vorn-solve [^\n]*\n)*" block "${text}")
  string(REGEX REPLACE "\n    vorn-solve " "\nvorn-solve " block "${block}")
  string(REGEX REPLACE "^\n" "" block "${block}")
  set(${out} "${block}" PARENT_SCOPE)
endfunction()
synopsis_of("${DOC}" "# vorn-solve" from_doc)
synopsis_of("${README}" "## The solver, `vorn-solve`" from_readme)

if(from_help STREQUAL "")
  message(FATAL_ERROR "no usage lines in vorn-solve --help")
endif()
foreach(place doc readme)
  if(NOT from_${place} STREQUAL from_help)
    message(FATAL_ERROR "the synopsis in ${place} differs from --help's:\n--- --help:\n${from_help}--- ${place}:\n${from_${place}}")
  endif()
endforeach()
