# Golden tests of the command-line host: one CTest test per (name, host
# arguments, expected file). Defined here, usable from every later tests/
# folder:
#   zembrat_golden(NAME name EXPECTED file ARGS arg... [FIXTURES fixture...])
# Arguments may use generator expressions ($<TARGET_FILE:plugin>). Regenerate
# the expected files with scripts/regen-golden.sh, then read the diff.
set(ZEMBRAT_GOLDEN_RUNNER ${CMAKE_CURRENT_LIST_DIR}/run_golden.cmake CACHE INTERNAL "")
function(zembrat_golden)
  cmake_parse_arguments(G "" "NAME;EXPECTED" "ARGS;FIXTURES" ${ARGN})
  string(REPLACE ";" "|" joined "${G_ARGS}")
  add_test(NAME golden_${G_NAME}
           COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:zembrat-host> "-DARGS=${joined}"
                   -DEXPECTED=${G_EXPECTED} -DACTUAL=${CMAKE_CURRENT_BINARY_DIR}/${G_NAME}.actual
                   -P ${ZEMBRAT_GOLDEN_RUNNER})
  if(G_FIXTURES)
    set_tests_properties(golden_${G_NAME} PROPERTIES FIXTURES_REQUIRED "${G_FIXTURES}")
  endif()
endfunction()
