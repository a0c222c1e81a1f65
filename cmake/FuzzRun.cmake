# One CTest run of a fuzz target (cmake -P): replays every input of CORPUS,
# then fuzzes for SECONDS. New inputs go to WORK, emptied first, so the
# checked-in corpus is only read. Any crash, sanitizer report, leak, hang
# (-timeout) or memory blow-up (-rss_limit_mb) fails the run; the input that
# caused it is left in WORK as crash-*, timeout-* or oom-*.
foreach(var PROGRAM CORPUS WORK SECONDS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "FuzzRun.cmake: ${var} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/new)
if(NOT IS_DIRECTORY ${CORPUS})
    message(FATAL_ERROR "the corpus ${CORPUS} is missing")
endif()

execute_process(
    COMMAND ${PROGRAM} ${OPTIONS} -max_total_time=${SECONDS} -print_final_stats=1
            -artifact_prefix=${WORK}/ ${WORK}/new ${CORPUS}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message("${output}")
    message(FATAL_ERROR "${PROGRAM} failed (${result}); the input is in ${WORK}")
endif()
string(REGEX MATCH "stat::number_of_executed_units: *[0-9]+" runs "${output}")
message(STATUS "${runs}")
