# The built pages with the appearance walker beside them: dist/ copied whole,
# the walker's files under /appearance/, the table of texts it checks against
# at /tests/texts.json, and index.html loading the walker after the wizard's
# own script.
#   cmake -DDIST=<dist> -DWALKER=<pages/tests/appearance> -DTEXTS=<pages/tests/texts.json> -DOUT=<dir>
#         -P assemble_pages.cmake
foreach(var DIST WALKER TEXTS OUT)
  if(NOT ${var})
    message(FATAL_ERROR "assemble_pages.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${OUT}")
file(COPY "${DIST}/" DESTINATION "${OUT}")
file(COPY "${WALKER}/walk.js" "${WALKER}/text-fit.js" DESTINATION "${OUT}/appearance")
file(COPY "${TEXTS}" DESTINATION "${OUT}/tests")

file(READ "${OUT}/index.html" html)
string(FIND "${html}" "</body>" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DIST}/index.html has no </body> to add the walker before")
endif()
string(REPLACE "</body>" "  <script type=\"module\" src=\"/appearance/walk.js\"></script>\n  </body>" html "${html}")
file(WRITE "${OUT}/index.html" "${html}")
