# The boot DOL of a disc image, read at configure time for -DKORVANE_DISC.
#
# korvane_extract_dol (tools/extract_dol/main.cpp) reads images through the
# game program's own readers. The build needs its output before any target
# exists (the DOL decides what is translated), so configure builds the tool
# with try_compile from the sources below, rebuilding it only when they
# change, and runs it; the build tree also has the target korvane_extract_dol
# for use by hand (tools/extract_dol/CMakeLists.txt), made from the same list.

set(KORVANE_EXTRACT_DOL_SOURCES
  tools/extract_dol/main.cpp
  shared/boot_dol.cpp shared/disc_image.cpp shared/disc_rvz.cpp shared/dol_format.cpp shared/error_text.cpp
  shared/file_utf8.cpp shared/hash.cpp platform/platform_fs.cpp)

# The libraries the readers link (hashing, RVZ decompression), as imported
# targets of their own so that they do not clash with the readers library's.
macro(korvane_extract_dol_find_libraries)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KORVANE_XD_NETTLE REQUIRED IMPORTED_TARGET nettle)
  pkg_check_modules(KORVANE_XD_LZMA REQUIRED IMPORTED_TARGET liblzma)
  pkg_check_modules(KORVANE_XD_ZSTD REQUIRED IMPORTED_TARGET libzstd)
  find_package(BZip2 REQUIRED)
  set(KORVANE_EXTRACT_DOL_LIBRARIES PkgConfig::KORVANE_XD_NETTLE PkgConfig::KORVANE_XD_LZMA PkgConfig::KORVANE_XD_ZSTD
      BZip2::BZip2)
endmacro()

# Extracts the boot DOL of <image> into <out_dol>. Any failure (the tool does
# not build, the image is missing or not a readable GameCube image) stops
# configure with the tool's sentence, so no build is made from a wrong DOL.
# Configure runs again when the image changes; <out_dol> is rewritten only
# when the DOL's bytes change.
function(korvane_extract_disc_dol image out_dol)
  korvane_extract_dol_find_libraries()
  set(work ${CMAKE_BINARY_DIR}/disc)
  set(tool ${work}/korvane_extract_dol${CMAKE_EXECUTABLE_SUFFIX})
  # The tool's fingerprint: its sources and every header they may include.
  file(GLOB headers ${PROJECT_SOURCE_DIR}/shared/*.h ${PROJECT_SOURCE_DIR}/platform/platform_fs.h)
  set(sources)
  set(print "${CMAKE_CXX_COMPILER} ${CMAKE_CXX_FLAGS}")
  foreach(f ${KORVANE_EXTRACT_DOL_SOURCES})
    list(APPEND sources ${PROJECT_SOURCE_DIR}/${f})
  endforeach()
  foreach(f ${sources} ${headers} ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
    file(SHA256 ${f} h)
    string(APPEND print " ${f}=${h}")
  endforeach()
  string(SHA256 print "${print}")
  if(NOT EXISTS ${tool} OR NOT print STREQUAL "${KORVANE_EXTRACT_DOL_PRINT}")
    message(STATUS "Building korvane_extract_dol for -DKORVANE_DISC")
    file(REMOVE ${tool})
    try_compile(built ${work}/tool SOURCES ${sources}
      CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}" "-DCMAKE_BUILD_TYPE=Release"
      LINK_LIBRARIES ${KORVANE_EXTRACT_DOL_LIBRARIES}
      CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF
      OUTPUT_VARIABLE log
      COPY_FILE ${tool} COPY_FILE_ERROR copy_error)
    if(NOT built OR copy_error)
      message(FATAL_ERROR "KORVANE_DISC: korvane_extract_dol could not be built, so the boot DOL cannot be read "
                          "from the disc image:\n${log}${copy_error}")
    endif()
    set(KORVANE_EXTRACT_DOL_PRINT ${print} CACHE INTERNAL "fingerprint of the configure-time korvane_extract_dol")
  endif()
  get_filename_component(image ${image} ABSOLUTE)
  # Configure again whenever the image changes.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${image})
  # The tool writes only into an existing folder.
  get_filename_component(out_folder ${out_dol} DIRECTORY)
  file(MAKE_DIRECTORY ${out_folder})
  execute_process(COMMAND ${tool} ${image} ${out_dol}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    file(REMOVE ${out_dol})
    message(FATAL_ERROR "KORVANE_DISC: no boot DOL could be extracted from ${image}:\n  ${err}\n"
                        "Give an ISO, CISO or RVZ image of the game disc with -DKORVANE_DISC=<image>.")
  endif()
  message(STATUS "${out}")
endfunction()
