# Tools that make the build quicker without changing what it makes; each is
# used where installed (scripts/install-deps.sh installs both) and can be
# switched off.

include_guard(GLOBAL)
include(CheckLinkerFlag)

# ccache: a second build of the same sources (another clone, a fresh build
# directory) takes its objects from the cache. Assembler sources are left
# out: ccache cannot see the payloads an .incbin pulls in.
#
# A clone can live anywhere, so paths inside the source tree are hashed
# relative to the build directory (base_dir) and the build directory itself
# is left out of the hash (hash_dir off). An object taken from another clone
# then names that clone's folder in its debug information; nothing else in
# it differs.
option(TOLVANE_CCACHE "Compile through ccache where it is installed" ON)
if(TOLVANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(TOLVANE_CCACHE_PROGRAM ccache)
  if(TOLVANE_CCACHE_PROGRAM)
    set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
        ${TOLVANE_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
    message(STATUS "Compiling through ${TOLVANE_CCACHE_PROGRAM} (TOLVANE_CCACHE=OFF to compile directly)")
  endif()
endif()

# mold links the test programs, each with its debug information, several
# times quicker than the default linker.
option(TOLVANE_MOLD "Link with mold where it is installed" ON)
if(TOLVANE_MOLD)
  check_linker_flag(CXX "-fuse-ld=mold" TOLVANE_HAVE_MOLD)
  if(TOLVANE_HAVE_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()
