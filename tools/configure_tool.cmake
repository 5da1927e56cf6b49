# Small programs of this tree that configure itself runs (the boot DOL read
# out of a disc image, the check of a DOL to translate): configure needs
# their answer before any target exists, so it builds them with try_compile
# into <build>/configure-tools/, rebuilding one only when its sources, the
# headers they may include, this file or the compiler change.

# korvane_configure_tool(<name> <sources> <libraries> <out_var> <purpose>):
# builds <name> from <sources> (paths relative to the source tree) linked with
# <libraries> (imported targets) and sets <out_var> to the program's path.
# <purpose> names the option that needs it in the error when it cannot be
# built.
function(korvane_configure_tool name sources libraries out_var purpose)
  set(work ${CMAKE_BINARY_DIR}/configure-tools)
  set(tool ${work}/${name}${CMAKE_EXECUTABLE_SUFFIX})
  # The tool's fingerprint: its sources and every header they may include.
  file(GLOB headers ${PROJECT_SOURCE_DIR}/shared/*.h ${PROJECT_SOURCE_DIR}/platform/*.h
       ${PROJECT_SOURCE_DIR}/tools/*/*.h)
  set(paths)
  set(print "${CMAKE_CXX_COMPILER} ${CMAKE_CXX_FLAGS} ${libraries}")
  foreach(f ${sources})
    list(APPEND paths ${PROJECT_SOURCE_DIR}/${f})
  endforeach()
  foreach(f ${paths} ${headers} ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
    file(SHA256 ${f} h)
    string(APPEND print " ${f}=${h}")
  endforeach()
  string(SHA256 print "${print}")
  string(TOUPPER "KORVANE_CONFIGURE_TOOL_${name}_PRINT" print_var)
  if(NOT EXISTS ${tool} OR NOT print STREQUAL "${${print_var}}")
    message(STATUS "Building ${name} for ${purpose}")
    file(REMOVE ${tool})
    try_compile(built ${work}/${name}.build SOURCES ${paths}
      CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}" "-DCMAKE_BUILD_TYPE=Release"
      LINK_LIBRARIES ${libraries}
      CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF
      OUTPUT_VARIABLE log
      COPY_FILE ${tool} COPY_FILE_ERROR copy_error)
    if(NOT built OR copy_error)
      message(FATAL_ERROR "${purpose}: ${name} could not be built, so configure cannot check its input:\n"
                          "${log}${copy_error}")
    endif()
    set(${print_var} ${print} CACHE INTERNAL "fingerprint of the configure-time ${name}")
  endif()
  set(${out_var} ${tool} PARENT_SCOPE)
endfunction()
