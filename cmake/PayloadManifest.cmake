# Reading payloads/manifest.txt and checking a payload directory against it.
#
# Included by Payloads.cmake at configure time, and runnable on its own:
#
#   cmake -DMANIFEST=<manifest.txt> -DPAYLOAD_DIR=<dir> [-DRELEASE=ON] \
#         [-DBUILT_ESPTOOL=<name>] -P cmake/PayloadManifest.cmake
#
# which prints the same per-payload lines as a configure and fails the same
# way, without configuring a build.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)
endif()

# Reads the manifest into <prefix>_NAMES (in file order) and, for each name N,
# <prefix>_SIZE_<N> and <prefix>_SHA256_<N>.
function(tolvane_read_payload_manifest manifest prefix)
  file(STRINGS "${manifest}" lines)
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(NOT line MATCHES "^[ \t]*([A-Za-z0-9._-]+)[ \t]+([0-9]+)[ \t]+([0-9a-f]+)[ \t]*$")
      message(FATAL_ERROR "${manifest}: cannot read the line \"${line}\" "
                          "(expected: name, size in bytes, SHA-256)")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(size "${CMAKE_MATCH_2}")
    set(sha256 "${CMAKE_MATCH_3}")
    string(LENGTH "${sha256}" sha256_length)
    if(NOT sha256_length EQUAL 64)
      message(FATAL_ERROR "${manifest}: the SHA-256 of ${name} is not 64 hex digits")
    endif()
    if(name IN_LIST names)
      message(FATAL_ERROR "${manifest}: ${name} is listed twice")
    endif()
    list(APPEND names "${name}")
    set(${prefix}_SIZE_${name} "${size}" PARENT_SCOPE)
    set(${prefix}_SHA256_${name} "${sha256}" PARENT_SCOPE)
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${manifest}: no payloads listed")
  endif()
  set(${prefix}_NAMES "${names}" PARENT_SCOPE)
endfunction()

# Compares every payload named in the manifest with the file of that name in
# <dir> and prints the payload table: one row per payload with its size, the
# start of its SHA-256 and the verdict, genuine or a stand-in with the reason.
# A missing file is always an error, since the program cannot be built
# without all of them; with <require_genuine> true, so is any stand-in.
#
# An optional fifth argument names the program this tree builds in place of
# esptool (the Linux build's flasher): its row says "built", <dir> need not
# hold an esptool, and a release takes it as it is.
#
# Sets TOLVANE_STAND_IN_IMAGES in the caller to the device images (every
# payload but esptool) that are not genuine.
function(tolvane_check_payloads label manifest dir require_genuine)
  set(built_esptool "${ARGV4}")
  tolvane_read_payload_manifest("${manifest}" manifest)
  set(missing "")
  set(stand_ins "")
  set(stand_in_images "")
  if(require_genuine)
    set(rule "release: genuine payloads only")
  else()
    set(rule "development: stand-ins allowed")
  endif()
  message(STATUS "${label}: payloads from ${dir} (${rule})")
  message(STATUS "${label}:   name            bytes     SHA-256           verdict")
  foreach(name IN LISTS manifest_NAMES)
    set(path "${dir}/${name}")
    set(expected_size "${manifest_SIZE_${name}}")
    string(SUBSTRING "${name}                " 0 16 name_column)
    if(name STREQUAL "esptool" AND built_esptool)
      message(STATUS "${label}:   ${name_column}-         -                 built (${built_esptool} from this tree)")
      continue()
    endif()
    if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
      message(STATUS "${label}:   ${name_column}-         -                 missing (no file ${path})")
      list(APPEND missing "${name}")
      continue()
    endif()
    file(SIZE "${path}" size)
    file(SHA256 "${path}" sha256)
    string(SUBSTRING "${size}          " 0 10 size_column)
    string(SUBSTRING "${sha256}" 0 16 sha256_column)
    if(NOT size EQUAL expected_size)
      set(verdict "stand-in (size mismatch: ${size} bytes, genuine ${expected_size})")
    elseif(NOT sha256 STREQUAL manifest_SHA256_${name})
      set(verdict "stand-in (digest mismatch)")
    else()
      set(verdict "genuine")
    endif()
    message(STATUS "${label}:   ${name_column}${size_column}${sha256_column}  ${verdict}")
    if(NOT verdict STREQUAL "genuine")
      list(APPEND stand_ins "${name}")
      if(NOT name STREQUAL "esptool")
        list(APPEND stand_in_images "${name}")
      endif()
    endif()
  endforeach()
  set(TOLVANE_STAND_IN_IMAGES "${stand_in_images}" PARENT_SCOPE)

  if(missing)
    list(JOIN missing ", " missing_text)
    message(FATAL_ERROR "${label}: payload files missing from ${dir}: ${missing_text}")
  endif()
  if(stand_ins AND require_genuine)
    list(JOIN stand_ins ", " stand_in_text)
    message(FATAL_ERROR "${label}: a release carries only genuine payloads; "
                        "not genuine in ${dir}: ${stand_in_text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED MANIFEST OR NOT DEFINED PAYLOAD_DIR)
    message(FATAL_ERROR "usage: cmake -DMANIFEST=<file> -DPAYLOAD_DIR=<dir> "
                        "[-DRELEASE=ON] -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  if(NOT DEFINED RELEASE)
    set(RELEASE OFF)
  endif()
  tolvane_check_payloads(payloads "${MANIFEST}" "${PAYLOAD_DIR}" ${RELEASE} "${BUILT_ESPTOOL}")
endif()
