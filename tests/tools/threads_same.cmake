# vorn-solve --det over the rationals with one thread and with several, the
# same seed: the same determinant, and the same primes and chance of error
# on stderr.
#   TOOL    vorn-solve
#   MATRIX  a square Matrix Market file
foreach(threads 1 4)
  execute_process(COMMAND "${TOOL}" --threads ${threads} --seed 3 --det --field rational "${MATRIX}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "--threads ${threads} exited with ${rc}:\n${err}")
  endif()
  string(REGEX MATCH "determinant over Q from [^\n]*" said "${err}")
  if(said STREQUAL "")
    message(FATAL_ERROR "--threads ${threads} said nothing of its primes:\n${err}")
  endif()
  set(run_${threads} "${out}${said}")
endforeach()
if(NOT run_1 STREQUAL run_4)
  message(FATAL_ERROR "one thread and four differ:\n--- 1:\n${run_1}\n--- 4:\n${run_4}")
endif()
