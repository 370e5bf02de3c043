# Runs the configure-time payload check in script mode against a few
# directory/manifest pairs and checks its verdicts and the lines it prints,
# under both rules: the macOS build carries esptool from the payload
# directory, the Linux build carries the flasher it builds (BUILT_ESPTOOL).
#
#   cmake -DCHECK_SCRIPT=... -DMANIFEST=... -DSTAND_IN_DIR=... -DWORK_DIR=... -P release_check_test.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(STRINGS "${MANIFEST}" manifest_lines REGEX "^[a-zA-Z]")

# A macOS payload directory: the repository's five images and a file in
# esptool's place.
set(mac_dir "${WORK_DIR}/mac_payloads")
file(MAKE_DIRECTORY "${mac_dir}")
foreach(line IN LISTS manifest_lines)
  string(REGEX MATCH "^[^ \t]+" name "${line}")
  if(name STREQUAL "esptool")
    file(WRITE "${mac_dir}/esptool" "a stand-in for Espressif's esptool\n")
  else()
    file(CREATE_LINK "${STAND_IN_DIR}/${name}" "${mac_dir}/${name}" SYMBOLIC)
  endif()
endforeach()

# A manifest describing exactly the files in the macOS directory, so they
# count as genuine.
set(matching "${WORK_DIR}/matching_manifest.txt")
file(WRITE "${matching}" "# describes the stand-ins themselves\n")
foreach(line IN LISTS manifest_lines)
  string(REGEX MATCH "^[^ \t]+" name "${line}")
  file(SIZE "${mac_dir}/${name}" size)
  file(SHA256 "${mac_dir}/${name}" sha256)
  file(APPEND "${matching}" "${name} ${size} ${sha256}\n")
endforeach()

# The real manifest plus a payload no directory has.
set(with_absent "${WORK_DIR}/manifest_with_absent_file.txt")
file(READ "${MANIFEST}" real_manifest)
file(WRITE "${with_absent}" "${real_manifest}absent.bin 16 ${sha256}\n")

# expect_check(<case> <manifest> <dir> <release> <built esptool or ""> PASS|FAIL <regex>...)
# A regex written "!<regex>" must not match. Long lines of the check's
# error wrap at spaces, hence the [ \n]+ between words.
function(expect_check case manifest dir release built verdict)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DMANIFEST=${manifest}" "-DPAYLOAD_DIR=${dir}"
            "-DRELEASE=${release}" "-DBUILT_ESPTOOL=${built}" -P "${CHECK_SCRIPT}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output
    TIMEOUT 30)
  if(verdict STREQUAL "PASS" AND NOT result EQUAL 0)
    message(SEND_ERROR "${case}: the check failed but should pass:\n${output}")
  elseif(verdict STREQUAL "FAIL" AND result EQUAL 0)
    message(SEND_ERROR "${case}: the check passed but should fail:\n${output}")
  endif()
  foreach(pattern IN LISTS ARGN)
    if(pattern MATCHES "^!(.*)")
      if(output MATCHES "${CMAKE_MATCH_1}")
        message(SEND_ERROR "${case}: a line matches \"${CMAKE_MATCH_1}\", which it must not, in:\n${output}")
      endif()
    elseif(NOT output MATCHES "${pattern}")
      message(SEND_ERROR "${case}: no line matching \"${pattern}\" in:\n${output}")
    endif()
  endforeach()
  message(STATUS "${case}: checked")
endfunction()

set(built_row "esptool +- +- +built \\(tolvane-flasher from this tree\\)")

# --- macOS: esptool comes from the payload directory ---

expect_check("stand-ins in a macOS release" "${MANIFEST}" "${mac_dir}" ON "" FAIL
  "firmware.bin +[0-9-]+ +[0-9a-f-]+ +stand-in \\(digest mismatch\\)"
  "esptool +[0-9-]+ +[0-9a-f-]+ +stand-in \\(size mismatch: [0-9]+ bytes, genuine 5914368\\)"
  "partitions.bin +[0-9-]+ +[0-9a-f-]+ +genuine"
  "a release carries only genuine payloads;[ \n]+not[ \n]+genuine[ \n]+in[ \n]+[^:]*:[ \n]+firmware.bin[^-]*esptool")

expect_check("stand-ins in a macOS development build" "${MANIFEST}" "${mac_dir}" OFF "" PASS
  "littlefs.bin +[0-9-]+ +[0-9a-f-]+ +stand-in"
  "boot_app0.bin +[0-9-]+ +[0-9a-f-]+ +genuine")

expect_check("matching files in a macOS release" "${matching}" "${mac_dir}" ON "" PASS
  "firmware.bin +[0-9-]+ +[0-9a-f-]+ +genuine"
  "littlefs.bin +[0-9-]+ +[0-9a-f-]+ +genuine"
  "esptool +[0-9-]+ +[0-9a-f-]+ +genuine"
  "bootloader.bin +[0-9-]+ +[0-9a-f-]+ +genuine"
  "boot_app0.bin +[0-9-]+ +[0-9a-f-]+ +genuine"
  "partitions.bin +[0-9-]+ +[0-9a-f-]+ +genuine")

expect_check("no esptool in a macOS build" "${MANIFEST}" "${STAND_IN_DIR}" OFF "" FAIL
  "esptool +- +- +missing"
  "payload files[ \n]+missing[ \n]+from[ \n]+[^:]*:[ \n]+esptool")

expect_check("missing file in a development build" "${with_absent}" "${mac_dir}" OFF "" FAIL
  "absent.bin +[0-9-]+ +[0-9a-f-]+ +missing"
  "payload files[ \n]+missing[ \n]+from[ \n]+[^:]*:[ \n]+absent.bin")

# --- Linux: the flasher built from this tree stands in esptool's row ---

expect_check("stand-in images in a Linux release" "${MANIFEST}" "${STAND_IN_DIR}" ON tolvane-flasher FAIL
  "${built_row}"
  "firmware.bin +[0-9-]+ +[0-9a-f-]+ +stand-in \\(digest mismatch\\)"
  "a release carries only genuine payloads;[ \n]+not[ \n]+genuine[ \n]+in[ \n]+[^:]*:[ \n]+firmware.bin"
  "!not[ \n]+genuine[ \n]+in[^:]*:[^-]*esptool")

expect_check("matching images in a Linux release, no esptool file" "${matching}" "${STAND_IN_DIR}" ON tolvane-flasher
  PASS
  "${built_row}"
  "firmware.bin +[0-9-]+ +[0-9a-f-]+ +genuine"
  "bootloader.bin +[0-9-]+ +[0-9a-f-]+ +genuine")

expect_check("an esptool file beside the images is not carried on Linux" "${matching}" "${mac_dir}" ON
  tolvane-flasher PASS
  "${built_row}")

# Which device images count as stand-ins, as the payload library is told
# (TOLVANE_STAND_IN_IMAGES): esptool is not one of them, whatever its row.
include("${CHECK_SCRIPT}")

# Genuine images (rows matching the files) beside the real manifest's row
# for esptool, which the file in its place does not match.
set(genuine_images "${WORK_DIR}/genuine_images_manifest.txt")
file(WRITE "${genuine_images}" "# the images match, esptool does not\n")
file(STRINGS "${matching}" matching_lines REGEX "^[a-zA-Z]")
foreach(line IN LISTS matching_lines)
  if(line MATCHES "^esptool[ \t]")
    list(FILTER manifest_lines INCLUDE REGEX "^esptool[ \t]")
    set(line "${manifest_lines}")
  endif()
  file(APPEND "${genuine_images}" "${line}\n")
endforeach()

# expect_stand_in_images(<case> <manifest> <dir> <built esptool or ""> <expected>)
function(expect_stand_in_images case manifest dir built expected)
  tolvane_check_payloads(check "${manifest}" "${dir}" OFF "${built}")
  if(NOT "${TOLVANE_STAND_IN_IMAGES}" STREQUAL "${expected}")
    message(SEND_ERROR "${case}: stand-in images \"${TOLVANE_STAND_IN_IMAGES}\", expected \"${expected}\"")
  endif()
  message(STATUS "${case}: checked")
endfunction()

expect_stand_in_images("the repository's stand-ins, macOS" "${MANIFEST}" "${mac_dir}" ""
  "firmware.bin;littlefs.bin;bootloader.bin")
expect_stand_in_images("the repository's stand-ins, Linux" "${MANIFEST}" "${STAND_IN_DIR}" tolvane-flasher
  "firmware.bin;littlefs.bin;bootloader.bin")
expect_stand_in_images("genuine images, tool not genuine" "${genuine_images}" "${mac_dir}" "" "")
expect_stand_in_images("genuine images beside the built flasher" "${genuine_images}" "${STAND_IN_DIR}"
  tolvane-flasher "")
expect_stand_in_images("everything genuine" "${matching}" "${mac_dir}" "" "")
