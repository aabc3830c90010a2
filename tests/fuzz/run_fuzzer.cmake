# One fuzz target's ctest run: the target for FUZZ_SECONDS seconds (an
# environment variable; default 30, 0 skips the run), starting from a fresh
# copy of its seed corpus. Any finding (crash, sanitizer report, leak, an
# input that runs too long) fails the test; the input that showed it stays in
# the run's work directory, with what the fuzzer printed.
#   cmake -D FUZZER=<executable> -D SEEDS=<seed dir> -D WORK=<work dir> -P run_fuzzer.cmake
set(seconds 30)
if(DEFINED ENV{FUZZ_SECONDS})
  set(seconds "$ENV{FUZZ_SECONDS}")
endif()
if(NOT seconds MATCHES "^[0-9]+$")
  message(FATAL_ERROR "FUZZ_SECONDS must be a number of seconds, not '${seconds}'")
endif()
if(seconds EQUAL 0)
  message("fuzzing skipped: FUZZ_SECONDS is 0")
  return()
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus")
if(IS_DIRECTORY "${SEEDS}")
  file(COPY "${SEEDS}/" DESTINATION "${WORK}/corpus")
endif()
get_filename_component(name "${FUZZER}" NAME)
message("${name} for ${seconds}s from ${SEEDS}")
execute_process(
  COMMAND "${FUZZER}" -max_total_time=${seconds} -max_len=70000 -print_final_stats=1
          "-artifact_prefix=${WORK}/" "${WORK}/corpus"
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${name} found a problem (exit status ${status}): "
                      "the input that showed it is in ${WORK}")
endif()
