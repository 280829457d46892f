# SQLite for the Windows cross build: the static library that packaging/windows/build-sqlite.sh
# builds from Debian's source package, linked into the .exe so that the zip still holds one file.
# Defines the imported target SQLite::SQLite3, as find_package(SQLite3) does on Linux. Included
# by the top-level CMakeLists.txt in the Windows build only, before any target links SQLite.
set(FINVSORT_SQLITE_WINDOWS_DIR "${CMAKE_BINARY_DIR}/sqlite-windows" CACHE PATH
  "Folder of packaging/windows/build-sqlite.sh's results (include/sqlite3.h, lib/libsqlite3.a)")

set(finvsort_sqlite_library "${FINVSORT_SQLITE_WINDOWS_DIR}/lib/libsqlite3.a")
set(finvsort_sqlite_header "${FINVSORT_SQLITE_WINDOWS_DIR}/include/sqlite3.h")
set(finvsort_sqlite_options "${FINVSORT_SQLITE_WINDOWS_DIR}/build-options")
# build-options is written last, so a folder that has it holds a whole library and header.
if(NOT EXISTS "${finvsort_sqlite_options}" OR NOT EXISTS "${finvsort_sqlite_library}"
    OR NOT EXISTS "${finvsort_sqlite_header}")
  message(FATAL_ERROR
    "No SQLite for Windows in ${FINVSORT_SQLITE_WINDOWS_DIR}. Build it first with\n"
    "  bash ${PROJECT_SOURCE_DIR}/packaging/windows/build-sqlite.sh ${FINVSORT_SQLITE_WINDOWS_DIR}\n"
    "or name the folder where it was built with -DFINVSORT_SQLITE_WINDOWS_DIR=<folder>.")
endif()

file(STRINGS "${finvsort_sqlite_options}" finvsort_sqlite_version LIMIT_COUNT 1)
message(STATUS "SQLite for Windows: Debian's ${finvsort_sqlite_version}, from ${FINVSORT_SQLITE_WINDOWS_DIR}")

if(NOT TARGET SQLite::SQLite3)
  add_library(SQLite::SQLite3 STATIC IMPORTED)
  set_target_properties(SQLite::SQLite3 PROPERTIES
    IMPORTED_LOCATION "${finvsort_sqlite_library}"
    INTERFACE_INCLUDE_DIRECTORIES "${FINVSORT_SQLITE_WINDOWS_DIR}/include")
endif()
# A find_package(SQLite3) of the Windows build finds the same library and header, never a stray
# one in the MinGW sysroot.
set(SQLite3_INCLUDE_DIR "${FINVSORT_SQLITE_WINDOWS_DIR}/include" CACHE PATH "sqlite3.h for Windows" FORCE)
set(SQLite3_LIBRARY "${finvsort_sqlite_library}" CACHE FILEPATH "libsqlite3.a for Windows" FORCE)
# A rebuilt library relinks the programs and a new version reconfigures.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${finvsort_sqlite_options}")
