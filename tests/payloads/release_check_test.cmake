# Runs the configure-time payload check in script mode against a few
# directory/manifest pairs and checks its verdicts and the lines it prints.
#
#   cmake -DCHECK_SCRIPT=... -DMANIFEST=... -DSTAND_IN_DIR=... -DWORK_DIR=... -P release_check_test.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(STRINGS "${MANIFEST}" manifest_lines REGEX "^[a-zA-Z]")

# A manifest describing exactly the files in STAND_IN_DIR, so they count as
# genuine.
set(matching "${WORK_DIR}/matching_manifest.txt")
file(WRITE "${matching}" "# describes the stand-ins themselves\n")
foreach(line IN LISTS manifest_lines)
  string(REGEX MATCH "^[^ \t]+" name "${line}")
  file(SIZE "${STAND_IN_DIR}/${name}" size)
  file(SHA256 "${STAND_IN_DIR}/${name}" sha256)
  file(APPEND "${matching}" "${name} ${size} ${sha256}\n")
endforeach()

# The real manifest plus a payload no directory has.
set(with_absent "${WORK_DIR}/manifest_with_absent_file.txt")
file(READ "${MANIFEST}" real_manifest)
file(WRITE "${with_absent}" "${real_manifest}absent.bin 16 ${sha256}\n")

# expect_check(<case> <manifest> <release> PASS|FAIL <regex>...)
function(expect_check case manifest release verdict)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DMANIFEST=${manifest}" "-DPAYLOAD_DIR=${STAND_IN_DIR}"
            "-DRELEASE=${release}" -P "${CHECK_SCRIPT}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output
    TIMEOUT 30)
  if(verdict STREQUAL "PASS" AND NOT result EQUAL 0)
    message(SEND_ERROR "${case}: the check failed but should pass:\n${output}")
  elseif(verdict STREQUAL "FAIL" AND result EQUAL 0)
    message(SEND_ERROR "${case}: the check passed but should fail:\n${output}")
  endif()
  foreach(pattern IN LISTS ARGN)
    if(NOT output MATCHES "${pattern}")
      message(SEND_ERROR "${case}: no line matching \"${pattern}\" in:\n${output}")
    endif()
  endforeach()
  message(STATUS "${case}: checked")
endfunction()

expect_check("stand-ins in a release" "${MANIFEST}" ON FAIL
  "firmware.bin +[0-9-]+ +[0-9a-f-]+ +stand-in \\(digest mismatch\\)"
  "esptool +[0-9-]+ +[0-9a-f-]+ +stand-in \\(size mismatch: [0-9]+ bytes, genuine 5914368\\)"
  "partitions.bin +[0-9-]+ +[0-9a-f-]+ +genuine"
  "a release carries only genuine payloads.*firmware.bin")

expect_check("stand-ins in a development build" "${MANIFEST}" OFF PASS
  "littlefs.bin +[0-9-]+ +[0-9a-f-]+ +stand-in"
  "boot_app0.bin +[0-9-]+ +[0-9a-f-]+ +genuine")

expect_check("matching files in a release" "${matching}" ON PASS
  "firmware.bin +[0-9-]+ +[0-9a-f-]+ +genuine"
  "littlefs.bin +[0-9-]+ +[0-9a-f-]+ +genuine"
  "esptool +[0-9-]+ +[0-9a-f-]+ +genuine"
  "bootloader.bin +[0-9-]+ +[0-9a-f-]+ +genuine"
  "boot_app0.bin +[0-9-]+ +[0-9a-f-]+ +genuine"
  "partitions.bin +[0-9-]+ +[0-9a-f-]+ +genuine")

expect_check("missing file in a development build" "${with_absent}" OFF FAIL
  "absent.bin +[0-9-]+ +[0-9a-f-]+ +missing"
  "payload files missing from .*:[ \n]+absent.bin")

# Which device images count as stand-ins, as the payload library is told
# (TOLVANE_STAND_IN_IMAGES): esptool is not one of them, whatever its row.
include("${CHECK_SCRIPT}")

# Genuine images (rows matching the files) beside the real manifest's row
# for esptool, which the stand-in launcher does not match.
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

function(expect_stand_in_images case manifest expected)
  tolvane_check_payloads(check "${manifest}" "${STAND_IN_DIR}" OFF)
  if(NOT "${TOLVANE_STAND_IN_IMAGES}" STREQUAL "${expected}")
    message(SEND_ERROR "${case}: stand-in images \"${TOLVANE_STAND_IN_IMAGES}\", expected \"${expected}\"")
  endif()
  message(STATUS "${case}: checked")
endfunction()

expect_stand_in_images("the repository's stand-ins" "${MANIFEST}" "firmware.bin;littlefs.bin;bootloader.bin")
expect_stand_in_images("genuine images, tool not genuine" "${genuine_images}" "")
expect_stand_in_images("everything genuine" "${matching}" "")
