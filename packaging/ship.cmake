# Where an installation puts things, and what every shipped program gets.
#
# POSIX (and the Debian package): CMake's conventions, bin/, lib/cmake/pralo,
# share/man, share/doc/pralo. Windows (the ZIP): the programs, README.txt,
# LICENSE.txt and run-tests.cmd at the top, the CMake package in cmake\.
include(GNUInstallDirs)
if(WIN32)
  set(PRALO_INSTALL_BINDIR .)
  set(PRALO_CMAKE_DIR cmake)
  enable_language(RC)
else()
  set(PRALO_INSTALL_BINDIR "${CMAKE_INSTALL_BINDIR}")
  set(PRALO_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/pralo")
endif()

# pralo_ship_executable(<target>): a program that the packages ship. On
# Windows it gets the UTF-8 application manifest, so that argv, fopen and
# printf speak UTF-8 as on POSIX; it is installed beside pralo, exported as
# pralo::<target>, and listed in the global property PRALO_SHIPPED (the
# Debian package's lintian overrides come from that list).
function(pralo_ship_executable target)
  if(WIN32)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/packaging/windows/utf8.rc")
  endif()
  install(TARGETS ${target} EXPORT praloTargets RUNTIME DESTINATION "${PRALO_INSTALL_BINDIR}")
  set_property(GLOBAL APPEND PROPERTY PRALO_SHIPPED ${target})
endfunction()
