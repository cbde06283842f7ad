# `make deb`: one Debian package with the VST plug-in in /usr/lib/vst, the
# LV2 bundle (plug-in and editor binaries) in /usr/lib/lv2, the VST3 bundle
# in /usr/lib/vst3, the CLAP plug-in in /usr/lib/clap and orbasil-render in
# /usr/bin. dpkg-shlibdeps finds what the editors link (Xlib, cairo, FFTW).
set(ORBASIL_DEB_DOC share/doc/orbasil)
set(ORBASIL_DEB_MAINTAINER "Orbasil Developer <dev@orbasil.invalid>" CACHE STRING
    "Maintainer field and changelog signature of the Debian package")

# Debian wants the changelog and the manual page compressed without a
# timestamp, so that the package is the same from one build to the next.
# The package is native: its changelog is changelog.gz.
string(TIMESTAMP ORBASIL_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/orbasil-render.1 ${PROJECT_BINARY_DIR}/debian/orbasil-render.1 COPYONLY)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian/changelog ${PROJECT_BINARY_DIR}/debian/orbasil-render.1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${ORBASIL_DEB_DOC})
if(ORBASIL_TOOLS)
  install(FILES ${PROJECT_BINARY_DIR}/debian/orbasil-render.1.gz DESTINATION share/man/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orbasil)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ORBASIL_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo harmonic exciter as VST 2.4, VST3, LV2 and CLAP plug-in")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Orbasil band-limits a copy of the signal, bends it through two exponential
waveshapers for odd and even harmonics and mixes the harmonic residues back
into the dry signal. This package holds the VST 2.4 plug-in, the VST3
bundle Orbasil.vst3, the LV2 bundle urn:orbasil:exciter with its factory
presets and its editor, the CLAP plug-in orbasil.exciter and the
command-line render tool orbasil-render. The LV2, CLAP and VST3 plug-ins
show an editor on X11 with controls, meters and a live spectrum.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build packages for its target (dpkg names aarch64 arm64); a native
# build takes dpkg's own architecture.
if(CMAKE_CROSSCOMPILING AND ORBASIL_AARCH64)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
