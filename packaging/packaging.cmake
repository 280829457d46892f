# Install rules and packages. On Linux `cmake --install` lays out bin/, share/man/man1 and
# share/doc/finvsort, and CPack makes a .deb and a .tar.gz of it. The Windows build installs one
# flat folder, the program beside its documents and command files as CR LF text and the example
# batch, and CPack makes a .zip of it.
# `bash packaging/build-packages.sh` builds all three.

if(WIN32)
  # Notepad users get the documents with CR LF line ends and a .txt name.
  # The task of Task Scheduler and its command file come along, and so does the example with its
  # batch, run from the unpacked folder (its copy is made in scratch\ there).
  set(FINVSORT_WINDOWS_DOCS README.md=README.txt LICENSE=LICENSE.txt CHANGELOG.md=CHANGELOG.txt
    examples/Param.txt=Param.txt docs/scheduled/finvsort-task.xml=finvsort-task.xml
    docs/scheduled/finvsort-task.cmd=finvsort-task.cmd examples/run-example.cmd=run-example.cmd)
  foreach(pair IN LISTS FINVSORT_WINDOWS_DOCS)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 target)
    file(READ ${PROJECT_SOURCE_DIR}/${source} content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE ${PROJECT_BINARY_DIR}/windows-docs/${target} "${content}")
    # A changed document is converted again at the next build.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
    install(FILES ${PROJECT_BINARY_DIR}/windows-docs/${target} DESTINATION .)
  endforeach()
  install(TARGETS finvsort RUNTIME DESTINATION .)
  install(DIRECTORY examples/batch DESTINATION .)
else()
  include(GNUInstallDirs)
  # The maintainer the .deb names, with an address as Debian's rules want one; a distributor
  # sets their own.
  set(FINVSORT_PACKAGE_MAINTAINER "finvsort <finvsort@finvsort.localhost>" CACHE STRING
    "Maintainer of the .deb, as \"name <address>\"")
  install(TARGETS finvsort RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Man pages and the Debian changelog are installed compressed, without a time or name in the
  # gzip header (gzip -9n), so that the same sources give the same bytes.
  find_program(FINVSORT_GZIP gzip REQUIRED)
  string(TIMESTAMP FINVSORT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE FINVSORT_LICENSE_TEXT)
  # In the copyright file's format a licence's text is indented, and an empty line is " .".
  string(REGEX REPLACE "\n+$" "" FINVSORT_LICENSE_TEXT "${FINVSORT_LICENSE_TEXT}")
  string(REPLACE "\n" "\n " FINVSORT_LICENSE_TEXT " ${FINVSORT_LICENSE_TEXT}")
  string(REPLACE "\n \n" "\n .\n" FINVSORT_LICENSE_TEXT "${FINVSORT_LICENSE_TEXT}")
  configure_file(packaging/linux/copyright.in ${PROJECT_BINARY_DIR}/package/copyright @ONLY)
  configure_file(packaging/linux/changelog.in ${PROJECT_BINARY_DIR}/package/changelog @ONLY)
  configure_file(packaging/linux/README.Linux.in ${PROJECT_BINARY_DIR}/package/README.Linux @ONLY)
  set(FINVSORT_COMPRESSED_DOCS "")
  foreach(pair finvsort.1=finvsort.1.gz package/changelog=package/changelog.gz)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 plain)
    list(GET pair 1 compressed)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${compressed}
      COMMAND ${FINVSORT_GZIP} -9n -c ${PROJECT_BINARY_DIR}/${plain} > ${PROJECT_BINARY_DIR}/${compressed}
      DEPENDS ${PROJECT_BINARY_DIR}/${plain} VERBATIM)
    list(APPEND FINVSORT_COMPRESSED_DOCS ${PROJECT_BINARY_DIR}/${compressed})
  endforeach()
  add_custom_target(finvsort_compressed_docs ALL DEPENDS ${FINVSORT_COMPRESSED_DOCS})
  install(FILES ${PROJECT_BINARY_DIR}/finvsort.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md CHANGELOG.md LICENSE examples/Param.txt
    ${PROJECT_BINARY_DIR}/package/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # A native package's Debian changelog is changelog.gz (CHANGELOG.md tells the changes).
  install(FILES ${PROJECT_BINARY_DIR}/package/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY docs/scheduled DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME finvsort)
set(CPACK_PACKAGE_VENDOR finvsort)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of at most 80 characters, as Debian's rules want them in a package's description.
set(CPACK_PACKAGE_DESCRIPTION
  "finvsort splits batch files of Finvoice, Finvoiceack and FinvoiceReceiverInfo
messages into one file per message, named after values in the message, archives
the batch file and reports in Swedish on the console and in a run log. It is
made for unattended daily runs.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# The packaged program carries no debug information.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FINVSORT_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # Every library the program needs, each once, with the version dpkg-shlibdeps (dpkg-dev) finds:
  # the C and C++ runtimes, OpenSSL's libcrypto and the delivery history's SQLite (which the
  # Windows program has linked in).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The .tar.gz unpacks into finvsort-<version>/, a prefix with bin/ and share/, and says in
  # README.Linux there what the program needs; its own name keeps the system's.
  set(CPACK_PACKAGE_FILE_NAME finvsort-${PROJECT_VERSION})
  set(FINVSORT_TARBALL_README ${PROJECT_BINARY_DIR}/package/README.Linux)
  configure_file(packaging/linux/tarball_readme.cmake.in
    ${PROJECT_BINARY_DIR}/package/tarball_readme.cmake @ONLY)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/package/tarball_readme.cmake)
endif()
include(CPack)
