# The man page renders with every groff warning on and none given, its
# sections are there, and its title line names this version.
#   GROFF    groff
#   MAN      docs/vorn-solve.1
#   VERSION  the project's version
file(STRINGS "${MAN}" title REGEX "^\\.TH ")
if(NOT title MATCHES "\"vorn ${VERSION}\"")
  message(FATAL_ERROR "the man page's title line '${title}' does not name vorn ${VERSION}")
endif()
execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -rLL=80n -P-c -P-b -P-u "${MAN}" RESULT_VARIABLE rc
                OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -man exited with ${rc}:\n${warnings}")
endif()
# grotty -c -b -u: plain text, without overstrikes or escape sequences.
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS INPUT OUTPUT CHECKS "EXIT STATUS")
  if(NOT page MATCHES "\n${section}\n")
    message(FATAL_ERROR "the man page has no section ${section}:\n${page}")
  endif()
endforeach()
foreach(option --field --method --rank --det --kernel --certify --seed --threads --progress --verbose --output --help --version)
  string(FIND "${page}" "${option}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the man page does not describe ${option}")
  endif()
endforeach()
