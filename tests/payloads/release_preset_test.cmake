# The "release" configure preset turns on the genuine-payload rule: with the
# repository's stand-ins, configuring prints the payload table and fails.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... [-DCARRIES_FLASHER=ON] -P release_preset_test.cmake
#
# CARRIES_FLASHER: the platform's build carries its own flasher as esptool
# (Linux), so that row must say "built".
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --preset release -B "${WORK_DIR}"
  WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output
  TIMEOUT 120)
file(REMOVE_RECURSE "${WORK_DIR}")

if(result EQUAL 0)
  message(FATAL_ERROR "the release preset configured with stand-in payloads:\n${output}")
endif()
set(patterns
    "payloads from .*payloads \\(release: genuine payloads only\\)"
    "name +bytes +SHA-256 +verdict"
    "firmware.bin +1288656 +[0-9a-f]+ +stand-in"
    "partitions.bin +3072 +148b959cbff1c38a +genuine"
    "a release carries only genuine payloads")
if(CARRIES_FLASHER)
  list(APPEND patterns "esptool +- +- +built \\(tolvane-flasher from this tree\\)")
endif()
foreach(pattern IN LISTS patterns)
  if(NOT output MATCHES "${pattern}")
    message(FATAL_ERROR "no line matching \"${pattern}\" in:\n${output}")
  endif()
endforeach()
