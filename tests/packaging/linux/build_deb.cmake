# Makes the Debian package afresh into OUTPUT_DIR, so a failed cpack can
# never leave an older package behind for the tests to pass on.
#   cmake -DCPACK_COMMAND=... -DCPACK_CONFIG=... -DOUTPUT_DIR=... -DPACKAGE=... -P build_deb.cmake
file(REMOVE_RECURSE "${OUTPUT_DIR}")
execute_process(COMMAND "${CPACK_COMMAND}" --config "${CPACK_CONFIG}" -B "${OUTPUT_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed (${result})")
endif()
if(NOT EXISTS "${PACKAGE}")
  message(FATAL_ERROR "cpack did not write ${PACKAGE}")
endif()
message(STATUS "Package: ${PACKAGE}")
