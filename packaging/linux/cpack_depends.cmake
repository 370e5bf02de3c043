# Read by cpack (CPACK_PROJECT_CONFIG_FILE): the Debian package's Depends,
# the libraries shlibdeps.cmake found at build time, then the packages the
# build names itself.
if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT EXISTS "${CPACK_TOLVANE_DEPENDS_FILE}")
    message(FATAL_ERROR "${CPACK_TOLVANE_DEPENDS_FILE} is missing: build the project before packaging")
  endif()
  file(READ "${CPACK_TOLVANE_DEPENDS_FILE}" libraries)
  if(CPACK_DEBIAN_PACKAGE_DEPENDS)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${libraries}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${libraries}")
  endif()
endif()
