# Installation layout and the Debian package (`make package`, or
# `cmake --build build --target package`): the four programs in /usr/bin,
# the desktop entry with the pellacor: link handler, the icon in the hicolor
# sizes, AppStream metadata and the copyright file. Shared-library
# dependencies come from dpkg-shlibdeps.

include(GNUInstallDirs)

# The product's version lives with the shell's other identity values.
file(STRINGS ${PROJECT_SOURCE_DIR}/shell/src/settings.hpp _pellacor_version_line
     REGEX "PRODUCT_VERSION = \"[0-9][0-9.]*\"")
string(REGEX MATCH "[0-9][0-9.]*" PELLACOR_PRODUCT_VERSION "${_pellacor_version_line}")
if(NOT PELLACOR_PRODUCT_VERSION)
  message(FATAL_ERROR "packaging: no PRODUCT_VERSION found in shell/src/settings.hpp")
endif()

set(PELLACOR_PACKAGE_MAINTAINER "Tavo <packages@tavo.io>" CACHE STRING "Maintainer field of the Debian package")

set(_pellacor_dir ${CMAKE_CURRENT_LIST_DIR})
set(PELLACOR_PACKAGED_PROGRAMS pellacor-cli pellacor-devnet pellacor-signer-sim)
if(TARGET pellacor)
  list(PREPEND PELLACOR_PACKAGED_PROGRAMS pellacor)
endif()

install(TARGETS ${PELLACOR_PACKAGED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT pellacor)

if(TARGET pellacor)
  install(FILES ${_pellacor_dir}/io.tavo.pellacor.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT pellacor)
  install(FILES ${_pellacor_dir}/io.tavo.pellacor.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT pellacor)
  install(DIRECTORY ${_pellacor_dir}/icons/hicolor
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT pellacor
          FILES_MATCHING PATTERN "*.png")
endif()
install(FILES ${_pellacor_dir}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pellacor COMPONENT pellacor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellacor)
set(CPACK_PACKAGE_VENDOR "Tavo")
set(CPACK_PACKAGE_VERSION ${PELLACOR_PRODUCT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PELLACOR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop wallet for the Nockchain network")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://pellacor.io")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELLACOR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Warnings on the recovery-phrase and overview screens use colour emoji.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The synopsis line is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Pellacor creates and restores wallets from 24-word recovery phrases, keeps
their keys in a password-locked vault, and builds, signs and sends NOCK
transactions. It opens pellacor: payment and signing links.
.
Also included: pellacor-cli for scripts, pellacor-devnet (a local explorer
stand-in) and pellacor-signer-sim (a simulated hardware signer).")
include(CPack)

# The package test: builds the package from this tree, unpacks it into a
# scratch root and checks its files, entry, metadata and control fields.
add_test(NAME package_contents
         COMMAND ${_pellacor_dir}/test-package.sh ${CMAKE_BINARY_DIR} ${PELLACOR_PRODUCT_VERSION}
                 ${PELLACOR_PACKAGED_PROGRAMS})
set_tests_properties(package_contents PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS package)
