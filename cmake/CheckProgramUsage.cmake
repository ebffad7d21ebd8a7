# Runs PROGRAM (named NAME) with --help, --version and each of the BAD arguments
# (separated by "|"): usage and version go to standard output with exit status 0; a
# bad argument is named on standard error with the usage line, exit status 2, and
# nothing on standard output.
function(run_case args expect_code)
  execute_process(COMMAND ${PROGRAM} ${args} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 60)
  if(NOT code STREQUAL "${expect_code}")
    message(FATAL_ERROR "${NAME} ${args}: exit status ${code}, expected ${expect_code}\nout: ${out}\nerr: ${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

run_case(--help 0)
if(NOT out MATCHES "^Usage: ${NAME}( |\n)" OR NOT out MATCHES "--version")
  message(FATAL_ERROR "${NAME} --help printed:\n${out}")
endif()
run_case(--version 0)
if(NOT out MATCHES "^${NAME} [0-9]+\\.[0-9.]+\n$")
  message(FATAL_ERROR "${NAME} --version printed:\n${out}")
endif()
string(REPLACE "|" ";" bad_list "${BAD}")
foreach(bad IN LISTS bad_list)
  run_case("${bad}" 2)
  string(FIND "${err}" "${NAME}: unknown option '${bad}'" named)
  string(FIND "${err}" "Usage: ${NAME}" usage)
  if(named LESS 0 OR usage LESS 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "${NAME} ${bad}: out: ${out}\nerr: ${err}")
  endif()
endforeach()
