# Writes the package's Depends line for the programs it ships: every runtime
# library they link, at the least version whose symbols they use, as
# dpkg-shlibdeps reads them.
#
#   cmake "-DPROGRAMS=<file>;<file>" -DOUTPUT=<file> -DWORK_DIR=<dir> -P shlibdeps.cmake
cmake_minimum_required(VERSION 3.25)

# dpkg-shlibdeps wants to run in a package's source tree.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/debian")
file(TOUCH "${WORK_DIR}/debian/control")
set(arguments "")
foreach(program IN LISTS PROGRAMS)
  list(APPEND arguments "-e${program}")
endforeach()
execute_process(COMMAND dpkg-shlibdeps -O ${arguments}
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${WORK_DIR}")
if(NOT result EQUAL 0 OR NOT output MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${result}): ${errors}")
endif()
file(WRITE "${OUTPUT}" "${CMAKE_MATCH_1}")
