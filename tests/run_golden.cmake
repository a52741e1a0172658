# Runs the command-line host and compares its standard output with an
# expected file. With the environment variable ZEMBRAT_REGEN set, writes the
# expected file instead (scripts/regen-golden.sh).
#   -DHOST=exe -DARGS=a|b|c -DEXPECTED=file -DACTUAL=file
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND ${HOST} ${args} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "host exited with ${rc}\n${err}")
endif()
if(DEFINED ENV{ZEMBRAT_REGEN})
  file(WRITE "${EXPECTED}" "${out}")
  message(STATUS "wrote ${EXPECTED}")
  return()
endif()
file(WRITE "${ACTUAL}" "${out}")
file(READ "${EXPECTED}" expected)
if(NOT out STREQUAL expected)
  execute_process(COMMAND diff -u "${EXPECTED}" "${ACTUAL}" OUTPUT_VARIABLE d)
  message(FATAL_ERROR "output differs from ${EXPECTED}:\n${d}\nstderr:\n${err}")
endif()
