# The synopsis of vorn-solve is one text in four places: the usage lines of
# `vorn-solve --help`, the indented block that opens docs/vorn-solve.md, the
# one under the README's heading of the tool, and the SYNOPSIS of the man
# page (its roff: font changes and escaped hyphens taken out, each line
# joined with the indented lines that continue it).
#   TOOL    vorn-solve
#   DOC     docs/vorn-solve.md
#   README  README.md
#   MAN     docs/vorn-solve.1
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

file(READ "${MAN}" man)
string(REGEX MATCH "\n\\.SH SYNOPSIS\n\\.nf\n[^.][^\n]*\n([^.][^\n]*\n)*\\.fi\n" from_man "${man}")
if(from_man STREQUAL "")
  message(FATAL_ERROR "${MAN} has no .SH SYNOPSIS with a .nf block")
endif()
string(REGEX REPLACE "^\n\\.SH SYNOPSIS\n\\.nf\n" "" from_man "${from_man}")
string(REGEX REPLACE "\\.fi\n$" "" from_man "${from_man}")
string(REGEX REPLACE "\\\\f[BIRP]" "" from_man "${from_man}")
string(REPLACE "\\-" "-" from_man "${from_man}")
string(REGEX REPLACE "\n +" " " from_man "${from_man}")

if(from_help STREQUAL "")
  message(FATAL_ERROR "no usage lines in vorn-solve --help")
endif()
foreach(place doc readme man)
  if(NOT from_${place} STREQUAL from_help)
    message(FATAL_ERROR "the synopsis in ${place} differs from --help's:\n--- --help:\n${from_help}--- ${place}:\n${from_${place}}")
  endif()
endforeach()
