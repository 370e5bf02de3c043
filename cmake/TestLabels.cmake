# One build target per CTest label: `tests-<label>` builds what
# `ctest -L <label>` runs and nothing else, so a loop over one label builds
# only that label's programs:
#
#   cmake --build build --target tests-unit && ctest --test-dir build -L unit
#
# tolvane_label_needs(<label> <target>...) adds the programs (and the
# targets that make the files) the label's tests run; call it beside the
# tests. A test discovered from a GoogleTest program exists only once that
# program is built, so a program missing here shows up as a test named
# <program>_NOT_BUILT in the label's run.

include_guard(GLOBAL)

function(tolvane_label_needs label)
  if(NOT TARGET tests-${label})
    add_custom_target(tests-${label})
  endif()
  if(ARGN)
    add_dependencies(tests-${label} ${ARGN})
  endif()
endfunction()
