# Build settings for the tests' own code, which is most of what a fresh
# clone compiles.
#
# tolvane_quick_test_code(<directory>) applies them to every target defined
# in <directory> and below that links GoogleTest:
#   - its own sources are compiled without optimisation. They are the test
#     cases and their helpers; the code under test sits in the libraries
#     they link, which keep the build type's flags. At -O2 GoogleTest's
#     macros made each test file cost three times as much to compile, for
#     nothing the tests check.
#   - a program of several sources parses GoogleTest, nlohmann/json and the
#     common standard headers once, as a precompiled header, instead of once
#     per source.
# Run it before the sanitized copies are made: they copy both settings.

include_guard(GLOBAL)

set(TOLVANE_TEST_PRECOMPILED_HEADERS
  <gtest/gtest.h>
  <nlohmann/json.hpp>
  <algorithm>
  <array>
  <chrono>
  <cstdint>
  <filesystem>
  <fstream>
  <functional>
  <map>
  <memory>
  <optional>
  <span>
  <sstream>
  <string>
  <string_view>
  <thread>
  <vector>)

function(_tolvane_is_test_code out target)
  get_target_property(links ${target} LINK_LIBRARIES)
  set(result OFF)
  if(links)
    list(FILTER links INCLUDE REGEX "^GTest::")
    if(links)
      set(result ON)
    endif()
  endif()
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
    if(NOT is_test)
      continue()
    endif()
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O0>)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    if(count GREATER 1)
      target_precompile_headers(${target} PRIVATE ${TOLVANE_TEST_PRECOMPILED_HEADERS})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tolvane_quick_test_code("${subdirectory}")
  endforeach()
endfunction()
