# The six files the program carries (device images and esptool).
#
# payloads/manifest.txt is the one list of their names, genuine sizes and
# SHA-256 digests. From it the configure step
#   - generates payload_manifest.hpp (target `tolvane_payload_manifest`) for
#     code and tests that need those facts;
#   - checks a payload directory and prints one line per payload, genuine or
#     stand-in;
#   - generates an assembly file that pulls each file in with .incbin, so the
#     bytes land in the executable's read-only data as they are: no
#     compression, no giant generated arrays, and a changed payload file
#     rebuilds only that object.
#
# tolvane_add_payloads(<target> <dir> [REQUIRE_GENUINE] [BUILT_ESPTOOL <program>])
# makes a static library implementing carried_payloads() over the files in
# <dir>. With BUILT_ESPTOOL (the Linux build), the esptool payload is instead
# the file the program target names in its TOLVANE_PAYLOAD_FILE property,
# built from this tree, and <dir> need not hold an esptool. The program
# links exactly one such library, listed after `tolvane_core` (whose code
# calls carried_payloads(), and static libraries resolve left to right);
# `tolvane_core` links none itself, so a test build can carry other files (a
# fake esptool, say) by linking its own. <dir> must hold all six files (five
# with BUILT_ESPTOOL) when configuring; symbolic links to them are fine.

include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/PayloadManifest.cmake)

set(TOLVANE_PAYLOAD_MANIFEST "${CMAKE_CURRENT_LIST_DIR}/../payloads/manifest.txt")
cmake_path(NORMAL_PATH TOLVANE_PAYLOAD_MANIFEST)
set(TOLVANE_PAYLOAD_DIR "${PROJECT_SOURCE_DIR}/payloads" CACHE PATH
    "Directory holding the six payload files the program carries")
option(TOLVANE_RELEASE
       "Release build: configuring fails unless every carried payload is genuine" OFF)

set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY
             CMAKE_CONFIGURE_DEPENDS "${TOLVANE_PAYLOAD_MANIFEST}")

# Writes <content> to <file> only when it differs, so an unchanged generated
# file keeps its time stamp and rebuilds nothing.
function(_tolvane_write_if_changed file content)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${content}")
endfunction()

# --- payload_manifest.hpp -----------------------------------------------------

function(_tolvane_write_payload_manifest_header output)
  tolvane_read_payload_manifest("${TOLVANE_PAYLOAD_MANIFEST}" manifest)
  list(LENGTH manifest_NAMES count)
  set(rows "")
  foreach(name IN LISTS manifest_NAMES)
    string(APPEND rows
           "    {\"${name}\", ${manifest_SIZE_${name}}, \"${manifest_SHA256_${name}}\"},\n")
  endforeach()
  _tolvane_write_if_changed("${output}"
"// Generated from payloads/manifest.txt by cmake/Payloads.cmake.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// What the genuine payload of each name is: its exact size and SHA-256 (lower
// case hex). The order is the order of carried_payloads().
struct PayloadManifestEntry {
    std::string_view name;
    std::size_t size;
    std::string_view sha256;
};

inline constexpr std::array<PayloadManifestEntry, ${count}> payload_manifest{{
${rows}}};
")
endfunction()

set(_tolvane_generated_dir "${CMAKE_BINARY_DIR}/generated")
_tolvane_write_payload_manifest_header("${_tolvane_generated_dir}/payload_manifest.hpp")
add_library(tolvane_payload_manifest INTERFACE)
target_include_directories(tolvane_payload_manifest INTERFACE "${_tolvane_generated_dir}")

# --- the payload libraries ----------------------------------------------------

set(_tolvane_payloads_source "${CMAKE_CURRENT_LIST_DIR}/../src/payloads.cpp")
cmake_path(NORMAL_PATH _tolvane_payloads_source)

# A string as a quoted assembler operand.
function(_tolvane_asm_string text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(tolvane_add_payloads target dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "REQUIRE_GENUINE" "BUILT_ESPTOOL" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tolvane_add_payloads: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  # Found from this file, not from variables of the including directory, so
  # the function works from any directory of the build.
  set(TOLVANE_PAYLOAD_MANIFEST "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../payloads/manifest.txt")
  cmake_path(NORMAL_PATH TOLVANE_PAYLOAD_MANIFEST)
  set(_tolvane_payloads_source "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/payloads.cpp")
  cmake_path(NORMAL_PATH _tolvane_payloads_source)

  tolvane_check_payloads(${target} "${TOLVANE_PAYLOAD_MANIFEST}" "${dir}" ${arg_REQUIRE_GENUINE}
                         "${arg_BUILT_ESPTOOL}")
  tolvane_read_payload_manifest("${TOLVANE_PAYLOAD_MANIFEST}" manifest)
  # A program carrying stand-in images refuses to write them to a board
  # unless told otherwise (carried_images_are_stand_ins()).
  if(TOLVANE_STAND_IN_IMAGES)
    set(stand_in_images 1)
    message(STATUS "${target}: stand-in images; the installation refuses to write them to a board "
                   "unless TOLVANE_ALLOW_STANDIN_IMAGES=1 is set")
  else()
    set(stand_in_images 0)
  endif()

  # Mach-O wants an underscore before C names and has its own section names.
  if(APPLE)
    set(c_prefix "_")
    set(local_prefix "L")
    set(data_section ".section __TEXT,__const")
    set(table_section ".section __DATA,__const")
    set(align_data ".p2align 4")
    set(align_table ".p2align 3")
  else()
    set(c_prefix "")
    set(local_prefix ".L")
    set(data_section ".section .rodata.tolvane_payloads,\"a\",@progbits")
    # Holds addresses, so it is relocated at load time and then made
    # read-only (RELRO), like any constant table of pointers.
    set(table_section ".section .data.rel.ro.tolvane_payloads,\"aw\",@progbits")
    set(align_data ".balign 16")
    set(align_table ".balign 8")
  endif()

  set(asm "// Generated by cmake/Payloads.cmake for ${target}: the payloads in\n")
  string(APPEND asm "// ${dir}, each whole and unchanged.\n\n")
  string(APPEND asm "    ${data_section}\n")
  set(files "")
  set(table_rows "")
  set(index 0)
  set(built_files "")
  foreach(name IN LISTS manifest_NAMES)
    set(path "${dir}/${name}")
    if(name STREQUAL "esptool" AND arg_BUILT_ESPTOOL)
      get_target_property(path ${arg_BUILT_ESPTOOL} TOLVANE_PAYLOAD_FILE)
      list(APPEND built_files "${path}")
    else()
      list(APPEND files "${path}")
    endif()
    if(name STREQUAL "esptool")
      set(esptool_file "${path}")
    endif()
    string(MAKE_C_IDENTIFIER "tolvane_payload_${index}_${name}" symbol)
    _tolvane_asm_string("${path}" quoted_path)
    string(APPEND asm "    ${align_data}\n")
    if(NOT APPLE)
      string(APPEND asm "    .type ${symbol}, @object\n")
    endif()
    string(APPEND asm "${symbol}:\n")
    string(APPEND asm "    .incbin ${quoted_path}\n")
    string(APPEND asm "${local_prefix}${symbol}_end:\n")
    if(NOT APPLE)
      string(APPEND asm "    .size ${symbol}, ${local_prefix}${symbol}_end - ${symbol}\n")
    endif()
    string(APPEND table_rows "    .quad ${symbol}, ${local_prefix}${symbol}_end - ${symbol}\n")
    math(EXPR index "${index} + 1")
  endforeach()

  # { const std::byte* data; std::uint64_t size; } per payload, in manifest
  # order: the layout of CarriedBlob in src/payloads.cpp.
  set(table "${c_prefix}tolvane_payload_table")
  string(APPEND asm "\n    ${table_section}\n")
  string(APPEND asm "    ${align_table}\n")
  string(APPEND asm "    .globl ${table}\n")
  if(NOT APPLE)
    string(APPEND asm "    .type ${table}, @object\n")
    math(EXPR table_size "${index} * 16")
    string(APPEND asm "    .size ${table}, ${table_size}\n")
  endif()
  string(APPEND asm "${table}:\n${table_rows}")
  if(NOT APPLE)
    string(APPEND asm "\n    .section .note.GNU-stack,\"\",@progbits\n")
  endif()

  set(asm_file "${CMAKE_CURRENT_BINARY_DIR}/${target}/payloads.S")
  _tolvane_write_if_changed("${asm_file}" "${asm}")

  add_library(${target} STATIC "${_tolvane_payloads_source}" "${asm_file}")
  # The assembler's dependency output does not list .incbin files. A built
  # payload rebuilds the object like a changed file does.
  set_source_files_properties("${asm_file}" PROPERTIES OBJECT_DEPENDS "${files};${built_files}")
  if(arg_BUILT_ESPTOOL)
    add_dependencies(${target} ${arg_BUILT_ESPTOOL})
  endif()
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${target} PRIVATE tolvane_payload_manifest)
  target_compile_definitions(${target} PRIVATE TOLVANE_STAND_IN_IMAGES=${stand_in_images})
  set_target_properties(${target} PROPERTIES TOLVANE_PAYLOAD_DIR "${dir}" TOLVANE_ESPTOOL_FILE "${esptool_file}")
  # Re-run the check (and its release rule) whenever a payload file changes.
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
endfunction()
