# libxlsxwriter for the Windows cross build: the static library that
# packaging/windows/build-xlsxwriter.sh builds from Debian's source package, with Debian's zlib for
# MinGW, linked into the .exe so that the zip still holds one file. Defines the imported target
# finvsort_xlsxwriter, as the Linux build does from libxlsxwriter-dev. Included by the top-level
# CMakeLists.txt in the Windows build only.
set(FINVSORT_XLSXWRITER_WINDOWS_DIR "${CMAKE_BINARY_DIR}/xlsxwriter-windows" CACHE PATH
  "Folder of packaging/windows/build-xlsxwriter.sh's results (include/xlsxwriter.h, lib/libxlsxwriter.a)")

set(finvsort_xlsxwriter_library "${FINVSORT_XLSXWRITER_WINDOWS_DIR}/lib/libxlsxwriter.a")
set(finvsort_xlsxwriter_options "${FINVSORT_XLSXWRITER_WINDOWS_DIR}/build-options")
# build-options is written last, so a folder that has it holds a whole library and headers.
if(NOT EXISTS "${finvsort_xlsxwriter_options}" OR NOT EXISTS "${finvsort_xlsxwriter_library}"
    OR NOT EXISTS "${FINVSORT_XLSXWRITER_WINDOWS_DIR}/include/xlsxwriter.h")
  message(FATAL_ERROR
    "No libxlsxwriter for Windows in ${FINVSORT_XLSXWRITER_WINDOWS_DIR}. Build it first with\n"
    "  bash ${PROJECT_SOURCE_DIR}/packaging/windows/build-xlsxwriter.sh ${FINVSORT_XLSXWRITER_WINDOWS_DIR}\n"
    "or name the folder where it was built with -DFINVSORT_XLSXWRITER_WINDOWS_DIR=<folder>.")
endif()
find_library(FINVSORT_MINGW_ZLIB NAMES libz.a z REQUIRED)

file(STRINGS "${finvsort_xlsxwriter_options}" finvsort_xlsxwriter_version LIMIT_COUNT 1)
message(STATUS "libxlsxwriter for Windows: Debian's ${finvsort_xlsxwriter_version}, from ${FINVSORT_XLSXWRITER_WINDOWS_DIR}")

if(NOT TARGET finvsort_xlsxwriter)
  add_library(finvsort_xlsxwriter STATIC IMPORTED)
  set_target_properties(finvsort_xlsxwriter PROPERTIES
    IMPORTED_LOCATION "${finvsort_xlsxwriter_library}"
    INTERFACE_INCLUDE_DIRECTORIES "${FINVSORT_XLSXWRITER_WINDOWS_DIR}/include"
    INTERFACE_LINK_LIBRARIES "${FINVSORT_MINGW_ZLIB}")
endif()
# A rebuilt library relinks the programs and a new version reconfigures.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${finvsort_xlsxwriter_options}")
