# Install rules and packages. On Linux `cmake --install` lays out bin/, share/man/man1 and
# share/doc/finvsort, and CPack makes a .deb and a .tar.gz of it. The Windows build installs one
# flat folder, the program beside its documents as CR LF text, and CPack makes a .zip of it.
# `bash packaging/build-packages.sh` builds all three.

if(WIN32)
  # Notepad users get the documents with CR LF line ends and a .txt name.
  set(FINVSORT_WINDOWS_DOCS README.md=README.txt LICENSE=LICENSE.txt CHANGELOG.md=CHANGELOG.txt
    examples/Param.txt=Param.txt)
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
else()
  include(GNUInstallDirs)
  install(TARGETS finvsort RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/finvsort.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md CHANGELOG.md LICENSE examples/Param.txt
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY docs/scheduled DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME finvsort)
set(CPACK_PACKAGE_VENDOR finvsort)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "finvsort splits batch files of Finvoice, Finvoiceack and FinvoiceReceiverInfo messages into
one file per message, named after values in the message, archives the batch file and reports in
Swedish on the console and in a run log. It is made for unattended daily runs.")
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
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "finvsort developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The C and C++ runtime versions the program needs, as dpkg-shlibdeps (dpkg-dev) finds them,
  # added to what is declared here: the delivery history's SQLite, which Debian's libsqlite3-0
  # brings (the Windows program has it linked in).
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsqlite3-0")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
