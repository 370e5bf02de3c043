# tolvane_embed_flasher_stub(JSON DIGEST_FILE OUTPUT): a build step that
# checks the stub file JSON against the SHA-256 in DIGEST_FILE and writes its
# entry, text and data as C++ source to OUTPUT. Any other bytes fail the
# step, and so the build. The flasher's build and the test of this check
# both use it.

set(TOLVANE_FLASHER_STUB_EMBEDDER ${CMAKE_CURRENT_LIST_DIR}/embed_stub.py)

function(tolvane_embed_flasher_stub json digest_file output)
  find_program(TOLVANE_BUILD_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(TOLVANE_BUILD_PYTHON python3 REQUIRED)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${TOLVANE_BUILD_PYTHON} ${TOLVANE_FLASHER_STUB_EMBEDDER} ${json} ${digest_file} ${output}
    DEPENDS ${TOLVANE_FLASHER_STUB_EMBEDDER} ${json} ${digest_file} ${ARGN}
    COMMENT "Checking and embedding the flasher stub"
    VERBATIM)
endfunction()
