# Read by cpack (CPACK_PROJECT_CONFIG_FILE): the Debian package's Depends,
# written at build time by shlibdeps.cmake.
if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT EXISTS "${CPACK_TOLVANE_DEPENDS_FILE}")
    message(FATAL_ERROR "${CPACK_TOLVANE_DEPENDS_FILE} is missing: build the project before packaging")
  endif()
  file(READ "${CPACK_TOLVANE_DEPENDS_FILE}" CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()
