# Second builds of targets with AddressSanitizer and UndefinedBehaviorSanitizer,
# inside the same build tree.
#
# tolvane_sanitized_copy(<target>) defines <target>_sanitized: the same
# sources, include directories, definitions and link libraries, compiled with
# the sanitizers. A link library that already has a sanitized copy is replaced
# by it, so copy libraries before the targets that link them. Every finding
# ends the program (no recovery), so a test that meets one fails.

include_guard(GLOBAL)

set(TOLVANE_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# Names of the targets copied so far; their link entries are swapped.
set_property(GLOBAL PROPERTY TOLVANE_SANITIZED_TARGETS "")

# `items` with every copied target (also inside $<LINK_ONLY:...>) replaced by
# its sanitized copy.
function(_tolvane_sanitized_links out items)
  get_property(copied GLOBAL PROPERTY TOLVANE_SANITIZED_TARGETS)
  set(result "")
  foreach(item IN LISTS items)
    foreach(name IN LISTS copied)
      if(item STREQUAL name)
        set(item "${name}_sanitized")
      elseif(item STREQUAL "$<LINK_ONLY:${name}>")
        set(item "$<LINK_ONLY:${name}_sanitized>")
      endif()
    endforeach()
    list(APPEND result "${item}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(tolvane_sanitized_copy target)
  set(copy "${target}_sanitized")
  get_target_property(type ${target} TYPE)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)

  set(absolute_sources "")
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}")
    list(APPEND absolute_sources "${source}")
    # e.g. the payload assembly, which must rebuild when a payload changes
    get_source_file_property(depends "${source}" DIRECTORY "${source_dir}" OBJECT_DEPENDS)
    if(depends)
      set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${depends}")
    endif()
  endforeach()

  if(type STREQUAL "EXECUTABLE")
    add_executable(${copy} ${absolute_sources})
    target_link_options(${copy} PRIVATE ${TOLVANE_SANITIZE_FLAGS})
  elseif(type STREQUAL "STATIC_LIBRARY")
    add_library(${copy} STATIC ${absolute_sources})
  else()
    message(FATAL_ERROR "tolvane_sanitized_copy: ${target} is a ${type}, not a program or static library")
  endif()
  # Unoptimised, with line tables only: the instrumented copies then cost
  # about as much to compile as the build's own, and reports still name
  # functions and lines.
  target_compile_options(${copy} PRIVATE ${TOLVANE_SANITIZE_FLAGS} -O0 -g1)

  foreach(property IN ITEMS INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS
                            INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(value ${target} ${property})
    if(value)
      set_property(TARGET ${copy} APPEND PROPERTY ${property} "${value}")
    endif()
  endforeach()
  foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(value ${target} ${property})
    if(value)
      _tolvane_sanitized_links(value "${value}")
      set_property(TARGET ${copy} PROPERTY ${property} "${value}")
    endif()
  endforeach()

  set_property(GLOBAL APPEND PROPERTY TOLVANE_SANITIZED_TARGETS ${target})
endfunction()
