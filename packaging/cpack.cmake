# The documents that every installation carries, and the two packages:
# a Debian package (cpack -G DEB) and, for the Windows build, a ZIP.
set(PRALO_CONTACT "pralo developers <maintainers@pralo.dev>")
set(pkg "${PROJECT_SOURCE_DIR}/packaging")
set(out "${PROJECT_BINARY_DIR}/packaging")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/LICENSE"
  "${pkg}/debian/changelog" "${pkg}/debian/copyright.in"
  "${pkg}/windows/README.txt" "${pkg}/windows/run-tests.cmd")
get_property(shipped GLOBAL PROPERTY PRALO_SHIPPED)

if(WIN32)
  # Windows files with CR LF line ends, at the top of the ZIP beside the
  # programs (cmd.exe misreads labels in a script with bare line feeds).
  configure_file("${pkg}/windows/README.txt" "${out}/README.txt" @ONLY NEWLINE_STYLE CRLF)
  foreach(pair "windows/run-tests.cmd|run-tests.cmd" "../LICENSE|LICENSE.txt")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    file(READ "${pkg}/${from}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    set(old "")
    if(EXISTS "${out}/${to}")
      file(READ "${out}/${to}" old)
    endif()
    if(NOT text STREQUAL old)
      file(WRITE "${out}/${to}" "${text}")
    endif()
  endforeach()
  install(FILES "${out}/README.txt" "${out}/LICENSE.txt" DESTINATION .)
  install(PROGRAMS "${out}/run-tests.cmd" DESTINATION .)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # Debian's conventions: a machine-readable copyright file that holds the
  # licence, a gzipped changelog and man page (gzip -n: no time stamp).
  find_program(PRALO_GZIP gzip REQUIRED)
  file(STRINGS "${pkg}/debian/changelog" top LIMIT_COUNT 1)
  if(NOT top MATCHES "^pralo \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog: the latest entry is not for ${PROJECT_VERSION}: ${top}")
  endif()
  file(READ "${PROJECT_SOURCE_DIR}/LICENSE" text)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " PRALO_LICENSE_TEXT " ${text}")
  configure_file("${pkg}/debian/copyright.in" "${out}/copyright" @ONLY)
  # Every man page in doc/ (pralo.1, and one for each further program).
  file(GLOB manpages CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/doc/*.[1-8]")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manpages})
  foreach(from IN LISTS manpages ITEMS "${pkg}/debian/changelog")
    get_filename_component(name "${from}" NAME)
    execute_process(COMMAND "${PRALO_GZIP}" -9nc "${from}"
      OUTPUT_FILE "${out}/${name}.gz" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip ${from} failed")
    endif()
    if(from IN_LIST manpages)
      string(REGEX REPLACE ".*\\." "" section "${name}")
      install(FILES "${out}/${name}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}")
    endif()
  endforeach()
  string(REGEX REPLACE "^/" "" deb_prefix "${CPACK_PACKAGING_INSTALL_PREFIX}")
  # A static program is intended (see PRALO_STATIC); lintian is told why.
  set(overrides "")
  if(PRALO_STATIC)
    string(APPEND overrides
      "# Linked statically on purpose: a typical test is one short run, and the\n"
      "# dynamic loader would cost about as much as the rest of it.\n")
    foreach(target IN LISTS shipped)
      string(APPEND overrides
        "pralo: statically-linked-binary [${deb_prefix}/${CMAKE_INSTALL_BINDIR}/${target}]\n")
    endforeach()
  endif()
  file(WRITE "${out}/lintian-overrides" "${overrides}")
  install(FILES "${out}/copyright" "${out}/changelog.gz" "${PROJECT_SOURCE_DIR}/README.md"
    DESTINATION "${CMAKE_INSTALL_DOCDIR}")
  # The overrides are the Debian package's alone, not any installation's:
  # CPack runs this script into the package's tree only (DESTDIR).
  if(overrides)
    file(WRITE "${out}/lintian_overrides.cmake"
      "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
      "  file(INSTALL [==[${out}/lintian-overrides]==] RENAME pralo DESTINATION\n"
      "    [==[/${deb_prefix}/${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides]==])\n"
      "endif()\n")
    set(CPACK_INSTALL_SCRIPTS "${out}/lintian_overrides.cmake")
  endif()
endif()

set(CPACK_PACKAGE_NAME pralo)
set(CPACK_PACKAGE_VENDOR "pralo developers")
set(CPACK_PACKAGE_CONTACT "${PRALO_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Runs test files for the velk SNES assembler")
# The extended description, wrapped for an 80-column terminal.
set(CPACK_PACKAGE_DESCRIPTION [[
pralo carries out one test of velk, an assembler for the SNES (Super
Famicom). A test file is an assembler source whose first lines say which
bytes the ROM image must hold after assembly. pralo stages it with a clean
512 KiB LoROM image, runs the assembler, and reports every differing byte,
a wrong length, and error messages that were not expected or are missing;
the exit status and a marker file give the verdict.

The CMake package (find_package(pralo)) brings pralo_add_tests, which turns
a directory of test files into a CTest suite with parallel runs, a time
limit per test and a JUnit report.]])
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# find_package(pralo) and pralo_add_tests need CMake; pralo itself does not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Stripped programs, and no package of debugging symbols: the one CPack
# makes (pralo-dbgsym) fails lintian (its md5sums name the build machine's
# paths). The build tree's programs keep their symbols.
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
