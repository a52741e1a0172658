# Writes the demo capture afresh and compares it byte for byte with the
# committed one.   -DTOOL=make_sample -DACTUAL=file -DEXPECTED=file
execute_process(COMMAND ${TOOL} ${ACTUAL} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_sample exited with ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${ACTUAL} ${EXPECTED} RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "${EXPECTED} is not what make_sample writes: rebuild it with the "
                      "ip6tun-demo-sample target and commit it")
endif()
