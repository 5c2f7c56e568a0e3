# Install rules, the manual page check, and the CPack packages: a Debian
# package for the native build, a zip for the Windows build.

include(GNUInstallDirs)

# The programs the packages hold: each is a target with its manual page in
# man/<program>.1.
set(IDX2BMP_PACKAGED_PROGRAMS idx2bmp idx2bmp-batch)

set(IDX2BMP_PACKAGE_MAINTAINER "idx2bmp maintainers <maintainers@idx2bmp.example>"
    CACHE STRING "Maintainer named in the packages, as \"Name <address>\"")
set(IDX2BMP_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
find_program(IDX2BMP_GROFF groff)

if(WIN32)
  # A zip holds the programs, their manuals as text and the licence side by
  # side, with no Unix tree; its text files end their lines in CR LF.
  if(NOT IDX2BMP_GROFF)
    # Only the zip needs the manuals; a build for the programs alone goes on.
    message(WARNING "groff not found (Debian package groff-base): the zip will lack the manuals")
  endif()
  foreach(program IN LISTS IDX2BMP_PACKAGED_PROGRAMS)
    install(TARGETS ${program} RUNTIME DESTINATION .)
    if(IDX2BMP_GROFF)
      set(page ${PROJECT_SOURCE_DIR}/man/${program}.1)
      set(text ${PROJECT_BINARY_DIR}/${program}.txt)
      add_custom_command(
        OUTPUT ${text}
        COMMAND ${CMAKE_COMMAND} -DGROFF=${IDX2BMP_GROFF} -DPAGE=${page} -DOUTPUT=${text}
                -P ${PROJECT_SOURCE_DIR}/cmake/render_manual.cmake
        DEPENDS ${page} ${PROJECT_SOURCE_DIR}/cmake/render_manual.cmake
        COMMENT "Rendering the manual of ${program} as text")
      add_custom_target(${program}_manual_text ALL DEPENDS ${text})
      install(FILES ${text} DESTINATION .)
    endif()
  endforeach()
  configure_file(${IDX2BMP_LICENSE} ${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
else()
  # Manual pages and the changelog go compressed as Debian wants them:
  # gzip -9n, with no file name or time stamp inside.
  find_program(IDX2BMP_GZIP gzip REQUIRED)
  function(idx2bmp_compressed source output)
    get_filename_component(name ${source} NAME)
    set(copy ${PROJECT_BINARY_DIR}/compressed/${name})
    add_custom_command(
      OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      COMMAND ${IDX2BMP_GZIP} -9nf ${copy}
      DEPENDS ${source}
      COMMENT "Compressing ${name}")
    add_custom_target(idx2bmp_compressed_${name} ALL DEPENDS ${copy}.gz)
    set(${output} ${copy}.gz PARENT_SCOPE)
  endfunction()

  foreach(program IN LISTS IDX2BMP_PACKAGED_PROGRAMS)
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    idx2bmp_compressed(${PROJECT_SOURCE_DIR}/man/${program}.1 page)
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    # Where bash-completion finds a program's completion when it is first
    # needed: share/bash-completion/completions beside the program's bin.
    # A component of its own, so that its test can install it alone.
    install(FILES ${PROJECT_SOURCE_DIR}/completions/${program}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            COMPONENT bash_completion)
  endforeach()

  # The licence in Debian's machine-readable copyright format: its notice
  # and its text come from LICENSE, the text indented, blank lines as " .".
  file(READ ${IDX2BMP_LICENSE} license)
  if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "${IDX2BMP_LICENSE} has no \"Copyright (c) ...\" line before its text")
  endif()
  set(IDX2BMP_COPYRIGHT ${CMAKE_MATCH_1})
  string(STRIP "${CMAKE_MATCH_2}" text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " IDX2BMP_LICENSE_TEXT " ${text}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
  idx2bmp_compressed(${PROJECT_SOURCE_DIR}/packaging/changelog changelog)
  install(FILES ${PROJECT_BINARY_DIR}/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

if(IDX2BMP_BUILD_TESTS)
  # Without groff the check is skipped, not left out of the suite, so that
  # the missing package shows.
  foreach(program IN LISTS IDX2BMP_PACKAGED_PROGRAMS)
    add_test(NAME man_page_lint.${program}
             COMMAND ${CMAKE_COMMAND} -DGROFF=${IDX2BMP_GROFF}
                     -DPAGE=${PROJECT_SOURCE_DIR}/man/${program}.1 -DVERSION=${PROJECT_VERSION}
                     -P ${PROJECT_SOURCE_DIR}/cmake/check_manual.cmake)
    set_tests_properties(man_page_lint.${program} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: groff not found")
  endforeach()
endif()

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
    "reported on standard output with exit status 1. idx2bmp-batch\n"
    "converts many images with one pair of colour tables, several at once.")
set(CPACK_STRIP_FILES ON)
# Directories as Debian wants them whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${IDX2BMP_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
find_program(IDX2BMP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(IDX2BMP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # What a build with g++ 12 on Debian 12 links against.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
endif()

include(CPack)
