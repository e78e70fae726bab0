# One case of tests/mpi (see its CMakeLists.txt).
#   MODE same: SERIAL with ARGS, then SPREAD with ARGS under MPIEXEC at each
#              of COUNTS processes: the same exit status and standard output
#   MODE fail: MPIEXEC NP_FLAG ARGS must fail, print nothing on standard
#              output, and say STDERR on standard error
string(REPLACE "|" ";" args "${ARGS}")
# Each case its own temporary directory: Open MPI makes its session
# directory there, and runs of cases side by side that shared the system's
# could meet in making it ("mkdir ...: File exists"). A short path in the
# system's temporary directory (mktemp -t), as its sockets' paths are
# limited in length.
execute_process(COMMAND mktemp -d -t vorn-mpi.XXXXXX OUTPUT_VARIABLE tmp OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE tmp_rc)
if(NOT tmp_rc EQUAL 0)
  message(FATAL_ERROR "no temporary directory for the case")
endif()
set(ENV{TMPDIR} "${tmp}")
if(MODE STREQUAL "same")
  execute_process(COMMAND "${SERIAL}" ${args} RESULT_VARIABLE want_rc OUTPUT_VARIABLE want ERROR_VARIABLE want_err)
  string(REPLACE "|" ";" counts "${COUNTS}")
  foreach(np ${counts})
    execute_process(COMMAND "${MPIEXEC}" ${NP_FLAG} ${np} "${SPREAD}" ${args}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT "${rc}" STREQUAL "${want_rc}")
      message(FATAL_ERROR "${np} processes: exit status ${rc}, vorn-solve's ${want_rc}\n${err}")
    endif()
    if(NOT out STREQUAL want)
      message(FATAL_ERROR "${np} processes: standard output differs from vorn-solve's:\n${out}\n-- against --\n${want}")
    endif()
  endforeach()
  string(LENGTH "${want}" bytes)
  message(STATUS "status ${want_rc}, ${bytes} bytes of output alike at ${counts} processes")
else()
  execute_process(COMMAND "${MPIEXEC}" ${NP_FLAG} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if("${rc}" STREQUAL "0")
    message(FATAL_ERROR "the run succeeded:\n${out}\n${err}")
  endif()
  if(NOT out STREQUAL "")
    message(FATAL_ERROR "standard output is not empty:\n${out}")
  endif()
  if(NOT err MATCHES "${STDERR}")
    message(FATAL_ERROR "standard error does not match ${STDERR}:\n${err}")
  endif()
endif()
file(REMOVE_RECURSE "${tmp}")
