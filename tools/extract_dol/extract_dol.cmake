# The boot DOL of a disc image, read at configure time for -DKORVANE_DISC.
#
# korvane_extract_dol (tools/extract_dol/main.cpp) reads images through the
# game program's own readers. The build needs its output before any target
# exists (the DOL decides what is translated), so configure builds the tool
# from the sources below (tools/configure_tool.cmake) and runs it; the build
# tree also has the target korvane_extract_dol for use by hand
# (tools/extract_dol/CMakeLists.txt), made from the same list.
include(${CMAKE_CURRENT_LIST_DIR}/../configure_tool.cmake)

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
  korvane_configure_tool(korvane_extract_dol "${KORVANE_EXTRACT_DOL_SOURCES}" "${KORVANE_EXTRACT_DOL_LIBRARIES}" tool
                         KORVANE_DISC)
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
