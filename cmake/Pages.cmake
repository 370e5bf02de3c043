# The wizard pages: an npm project in pages/ whose build writes dist/ at the
# repository root, the folder the host carries its page files from. One CMake
# build therefore yields pages and program together.
#
# Provides: target tolvane_pages (part of ALL), TOLVANE_DIST_DIR, TOLVANE_PAGES_STAMP
# (a file that changes whenever dist/ is rebuilt, for targets that embed dist/),
# and with the tests on, the pages' own tests (label `pages`).

find_program(NPM_EXECUTABLE npm REQUIRED)

set(TOLVANE_PAGES_DIR ${CMAKE_SOURCE_DIR}/pages)
set(TOLVANE_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
set(TOLVANE_PAGES_STAMP ${CMAKE_BINARY_DIR}/pages/build.stamp)
set(_pages_ci_stamp ${CMAKE_BINARY_DIR}/pages/npm-ci.stamp)

# Debian's Chromium drives the browser tests; npm must never fetch a browser of its own.
set(_pages_env ${CMAKE_COMMAND} -E env PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1)

# npm ci runs when node_modules is missing (npm writes .package-lock.json there)
# or older than the lock file or package.json; a new build directory over an
# installed node_modules does not reinstall it. Packages already in npm's own
# cache are taken from there without asking the registry again.
set(_pages_installed node_modules/.package-lock.json)
add_custom_command(
  OUTPUT ${_pages_ci_stamp} ${TOLVANE_PAGES_DIR}/${_pages_installed}
  COMMAND sh -c "[ ${_pages_installed} -nt package-lock.json ] && [ ${_pages_installed} -nt package.json ] || exec \"$@\" ci --prefer-offline --no-audit --no-fund --loglevel=error"
          npm ${_pages_env} ${NPM_EXECUTABLE}
  COMMAND ${CMAKE_COMMAND} -E touch ${_pages_ci_stamp}
  DEPENDS ${TOLVANE_PAGES_DIR}/package-lock.json ${TOLVANE_PAGES_DIR}/package.json
  WORKING_DIRECTORY ${TOLVANE_PAGES_DIR}
  COMMENT "Installing the pages' npm packages"
  VERBATIM)

file(GLOB_RECURSE _pages_sources CONFIGURE_DEPENDS
  ${TOLVANE_PAGES_DIR}/src/*
  ${TOLVANE_PAGES_DIR}/public/*)
list(APPEND _pages_sources
  ${TOLVANE_PAGES_DIR}/index.html
  ${TOLVANE_PAGES_DIR}/vite.config.ts
  ${TOLVANE_PAGES_DIR}/tsconfig.json)

add_custom_command(
  OUTPUT ${TOLVANE_PAGES_STAMP} ${TOLVANE_DIST_DIR}/index.html
  COMMAND ${_pages_env} ${NPM_EXECUTABLE} run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${TOLVANE_PAGES_STAMP}
  DEPENDS ${_pages_ci_stamp} ${_pages_sources}
  WORKING_DIRECTORY ${TOLVANE_PAGES_DIR}
  COMMENT "Building the wizard pages into dist/"
  VERBATIM)

add_custom_target(tolvane_pages ALL DEPENDS ${TOLVANE_PAGES_STAMP})

if(NOT TOLVANE_TESTS)
  return()
endif()

# Page logic with a faked host (jsdom, fake timers). One worker: beside the
# vitest process that prepares the modules it keeps about one core busy, and
# on a 2-core machine a second core shortens it by only a second or two.
add_test(NAME pages_unit
  COMMAND ${_pages_env} CI=true ${NPM_EXECUTABLE} run --silent test:unit -- --maxWorkers=1
  WORKING_DIRECTORY ${TOLVANE_PAGES_DIR})

# The built dist/ in Chromium at the window's size; one screenshot per page.
add_test(NAME pages_chromium
  COMMAND ${_pages_env} CI=true SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots/pages
          ${NPM_EXECUTABLE} run --silent test:browser
  WORKING_DIRECTORY ${TOLVANE_PAGES_DIR})

# Both runs of vitest keep their results in the same file under
# node_modules/.vite/vitest/. The browser run mostly waits on the pages' own
# pacing, and is long, so it starts early.
set_tests_properties(pages_unit pages_chromium PROPERTIES LABELS pages TIMEOUT 600
  RESOURCE_LOCK pages_vitest_results)
set_tests_properties(pages_chromium PROPERTIES COST 75)
# The unit run follows it as soon as the lock is free.
set_tests_properties(pages_unit PROPERTIES COST 50)
# Both run over pages/node_modules, the browser run over dist/ too.
tolvane_label_needs(pages tolvane_pages)
