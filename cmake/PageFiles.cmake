# tolvane_add_page_files(<target> <dir> [DEPENDS <target>...])
#
# Makes static library <target> that carries every file under <dir>,
# Brotli-compressed, and defines carried_page_files() (src/shell/page_files.hpp)
# over them. An executable links exactly one such library.
#
# The files of <dir> may be written by another target during the same build
# (the pages' Vite build), so the packer runs on every build and only
# rewrites its outputs when the directory's content changed; name that
# target under DEPENDS so it runs first.
function(tolvane_add_page_files target dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEPENDS")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_generated")
  string(MAKE_C_IDENTIFIER "tolvane_page_blob_${target}" symbol)

  add_custom_target(${target}_pack
    COMMAND tolvane_page_packer "${dir}" "${out}" ${symbol}
    BYPRODUCTS "${out}/page_files.bin" "${out}/page_files.S" "${out}/page_files.cpp"
    VERBATIM)
  if(arg_DEPENDS)
    add_dependencies(${target}_pack ${arg_DEPENDS})
  endif()

  add_library(${target} STATIC "${out}/page_files.S" "${out}/page_files.cpp")
  # .incbin is invisible to the compiler's dependency scan.
  set_source_files_properties("${out}/page_files.S" PROPERTIES OBJECT_DEPENDS "${out}/page_files.bin")
  add_dependencies(${target} ${target}_pack)
  target_link_libraries(${target} PUBLIC tolvane_shell)
endfunction()
