# Runs a program (vorn-solve, or an example) once and checks its exit code and output.
#   TOOL      the program
#   ARGS      its arguments, separated by '|'
#   RC        the expected exit code
#   STDOUT    a regular expression the standard output must match (optional)
#   STDERR    a regular expression the standard error must match (optional)
#   INPUT     a file to give as standard input (optional)
#   OUTFILE   a file the run writes, removed first (optional), and
#   OUTMATCH  a regular expression its contents must match
# A crash (a signal, or a sanitizer's report and exit code) never yields the
# expected code.
string(REPLACE "|" ";" args "${ARGS}")
if(OUTFILE)
  file(REMOVE "${OUTFILE}")
endif()
set(input_option)
if(INPUT)
  set(input_option INPUT_FILE "${INPUT}")
endif()
execute_process(COMMAND "${TOOL}" ${args} ${input_option}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(failed OFF)
if(NOT "${rc}" STREQUAL "${RC}")
  message(SEND_ERROR "exit code ${rc}, expected ${RC}")
  set(failed ON)
endif()
if(DEFINED STDOUT AND NOT out MATCHES "${STDOUT}")
  message(SEND_ERROR "standard output does not match: ${STDOUT}")
  set(failed ON)
endif()
if(DEFINED STDERR AND NOT err MATCHES "${STDERR}")
  message(SEND_ERROR "standard error does not match: ${STDERR}")
  set(failed ON)
endif()
if(OUTFILE)
  if(NOT EXISTS "${OUTFILE}")
    message(SEND_ERROR "${OUTFILE} was not written")
    set(failed ON)
  else()
    file(READ "${OUTFILE}" written)
    if(NOT written MATCHES "${OUTMATCH}")
      message(SEND_ERROR "${OUTFILE} does not match: ${OUTMATCH}")
      set(failed ON)
    endif()
  endif()
endif()
if(failed)
  message("--- arguments: ${args}\n--- stdout:\n${out}\n--- stderr:\n${err}")
endif()
