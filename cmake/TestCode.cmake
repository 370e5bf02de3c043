# Build settings for the tests' own code, which is most of what a fresh
# clone compiles.
#
# tolvane_quick_test_code(<directory>) compiles every target defined in
# <directory> and below that links GoogleTest, directly or through a library
# of ours, without optimisation and with line tables only (-O0 -g1), like
# the sanitized copies. Those sources are the test cases and their helpers;
# the code under test sits in the libraries they link, which keep the build
# type's flags. At -O2 -g the code GoogleTest's macros expand to made each
# test file cost about twice as much to compile, for nothing the tests
# check; a failure still names its file and line, and so does a backtrace.
#
# Precompiled headers (GoogleTest, nlohmann/json, the standard headers) were
# tried too: a test file then compiled about a tenth quicker, less than
# writing the header cost for all but the largest program.
#
# Run it before the sanitized copies are made; they keep their own flags.

include_guard(GLOBAL)

# Whether `target` links GoogleTest, directly or through a library of ours.
function(_tolvane_is_test_code out target)
  get_target_property(links ${target} LINK_LIBRARIES)
  set(result OFF)
  foreach(item IN LISTS links)
    if(item MATCHES "^GTest::")
      set(result ON)
    elseif(TARGET "${item}")
      get_target_property(imported "${item}" IMPORTED)
      if(NOT imported)
        _tolvane_is_test_code(result "${item}")
      endif()
    endif()
    if(result)
      break()
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(tolvane_quick_test_code directory)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY)$")
      continue()
    endif()
    _tolvane_is_test_code(is_test ${target})
    if(is_test)
      target_compile_options(${target} PRIVATE -O0 -g1)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tolvane_quick_test_code("${subdirectory}")
  endforeach()
endfunction()
