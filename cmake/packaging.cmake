# Install rules, the manual page check, and the CPack packages: a Debian
# package for the native build, a zip for the Windows build.

include(GNUInstallDirs)

set(IDX2BMP_MANUAL_PAGE ${PROJECT_SOURCE_DIR}/man/idx2bmp.1)
find_program(IDX2BMP_GROFF groff)

if(WIN32 AND NOT IDX2BMP_GROFF)
  # Only the zip needs the manual; a build for the program alone goes on.
  message(WARNING "groff not found (Debian package groff-base): the zip will lack the manual")
  install(TARGETS idx2bmp RUNTIME DESTINATION .)
elseif(WIN32)
  # A zip holds the program and its manual side by side, with no Unix tree.
  set(IDX2BMP_MANUAL_TEXT ${PROJECT_BINARY_DIR}/idx2bmp.txt)
  add_custom_command(
    OUTPUT ${IDX2BMP_MANUAL_TEXT}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${IDX2BMP_GROFF} -DPAGE=${IDX2BMP_MANUAL_PAGE}
            -DOUTPUT=${IDX2BMP_MANUAL_TEXT} -P ${PROJECT_SOURCE_DIR}/cmake/render_manual.cmake
    DEPENDS ${IDX2BMP_MANUAL_PAGE} ${PROJECT_SOURCE_DIR}/cmake/render_manual.cmake
    COMMENT "Rendering the manual as text")
  add_custom_target(idx2bmp_manual_text ALL DEPENDS ${IDX2BMP_MANUAL_TEXT})
  install(TARGETS idx2bmp RUNTIME DESTINATION .)
  install(FILES ${IDX2BMP_MANUAL_TEXT} DESTINATION .)
else()
  install(TARGETS idx2bmp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${IDX2BMP_MANUAL_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

if(IDX2BMP_BUILD_TESTS)
  # Without groff the check fails rather than vanishing from the suite.
  add_test(NAME man_page_lint
           COMMAND ${CMAKE_COMMAND} -DGROFF=${IDX2BMP_GROFF} -DPAGE=${IDX2BMP_MANUAL_PAGE}
                   -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/check_manual.cmake)
endif()

set(IDX2BMP_PACKAGE_MAINTAINER "idx2bmp maintainers <maintainers@idx2bmp.example>"
    CACHE STRING "Maintainer named in the packages, as \"Name <address>\"")

set(CPACK_PACKAGE_NAME idx2bmp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${IDX2BMP_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert 8-bit indexed raw images to 24-bit BMP files")
# Lines short enough for the package's description field.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "idx2bmp reads a raw image of one palette index per pixel, with its\n"
    "width and height in a 4-byte header, and two colour-table files that\n"
    "give its 256 colours, and writes the picture as an uncompressed 24-bit\n"
    "Windows bitmap (BMP) file beside the image.\n"
    "\n"
    "It has no options and converts one image per run; a failure is\n"
    "reported on standard output with exit status 1.")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${IDX2BMP_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(IDX2BMP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(IDX2BMP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # What a build with g++ 12 on Debian 12 links against.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
endif()

include(CPack)
