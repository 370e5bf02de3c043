# Espressif's ESP32 flasher stub as a pinned build input: the npm package
# esptool-js at exactly the version package-lock.json names, installed into
# flasher/stub/node_modules as the pages' packages are (from npm's cache when
# it has them). Only its lib/targets/stub_flasher/esp32.json is used, and only
# when its SHA-256 is the one in esp32.json.sha256: embed_stub.py stops the
# build on any other bytes, and turns the stub's entry, text and data into
# C++ source.
#
# Provides: TOLVANE_FLASHER_STUB_SOURCE (the generated source) and
# TOLVANE_FLASHER_STUB_JSON (the installed stub file, for the test of the
# check).

find_program(NPM_EXECUTABLE npm REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/EmbedStub.cmake)

set(_stub_dir ${CMAKE_CURRENT_SOURCE_DIR}/stub)
set(_stub_installed node_modules/.package-lock.json)
set(TOLVANE_FLASHER_STUB_JSON ${_stub_dir}/node_modules/esptool-js/lib/targets/stub_flasher/esp32.json)
set(TOLVANE_FLASHER_STUB_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/flasher_stub_image.cpp)

# npm ci runs when node_modules is missing or older than the lock file or
# package.json, as for the pages. No package's install scripts run: nothing
# here is code to run.
add_custom_command(
  OUTPUT ${_stub_dir}/${_stub_installed}
  BYPRODUCTS ${TOLVANE_FLASHER_STUB_JSON}
  COMMAND sh -c "[ ${_stub_installed} -nt package-lock.json ] && [ ${_stub_installed} -nt package.json ] && [ -f \"$1\" ] || exec \"$2\" ci --prefer-offline --ignore-scripts --no-audit --no-fund --loglevel=error"
          npm ${TOLVANE_FLASHER_STUB_JSON} ${NPM_EXECUTABLE}
  DEPENDS ${_stub_dir}/package-lock.json ${_stub_dir}/package.json
  WORKING_DIRECTORY ${_stub_dir}
  COMMENT "Installing the flasher stub's npm package"
  VERBATIM)

tolvane_embed_flasher_stub(${TOLVANE_FLASHER_STUB_JSON} ${_stub_dir}/esp32.json.sha256 ${TOLVANE_FLASHER_STUB_SOURCE}
  ${_stub_dir}/${_stub_installed})
