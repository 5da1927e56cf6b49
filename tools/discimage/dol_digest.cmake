# korvane_dol_digest (dol_digest.cpp) checks a DOL the way the translator
# does and writes its digest for the revision check. The build runs it on
# the DOL it translates (shared/CMakeLists.txt); configure runs it too, so
# that a file the build would refuse (a disc image given as a DOL, a
# truncated DOL, another program's DOL) stops configure with the tool's
# sentence as its last words instead of failing a build later.

# The tool's own sources; the target links the rest from korvane_shared_base.
set(KORVANE_DOL_DIGEST_SOURCES
  tools/discimage/dol_digest.cpp tools/discimage/discimage.cpp tools/translate/image/dol_input.cpp
  shared/dol_format.cpp shared/hash.cpp)

macro(korvane_dol_digest_find_libraries)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KORVANE_DIGEST_NETTLE REQUIRED IMPORTED_TARGET nettle)
endmacro()

# Sets <out_var> to the sentence with which the build would refuse <dol>,
# empty when it would translate it; <option> is the option the file came
# from (KORVANE_DOL, or KORVANE_DISC for the DOL read out of the image).
# The caller stops configure with the sentence from the top level, so that
# no call stack follows it.
function(korvane_check_input_dol dol option out_var)
  include(${PROJECT_SOURCE_DIR}/tools/configure_tool.cmake)
  korvane_dol_digest_find_libraries()
  korvane_configure_tool(korvane_dol_digest
    "${KORVANE_DOL_DIGEST_SOURCES};shared/file_utf8.cpp;shared/error_text.cpp;platform/platform_fs.cpp"
    PkgConfig::KORVANE_DIGEST_NETTLE tool ${option})
  execute_process(COMMAND ${tool} ${dol} ${CMAKE_BINARY_DIR}/configure-tools/dol_check.h
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err ERROR_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    set(${out_var} "" PARENT_SCOPE)
  elseif(err STREQUAL "")
    set(${out_var} "korvane_dol_digest ended with ${rc} on ${dol}" PARENT_SCOPE)
  else()
    set(${out_var} "${err}" PARENT_SCOPE)
  endif()
endfunction()
