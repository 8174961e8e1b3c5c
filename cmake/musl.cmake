# The shipped programs linked statically against musl, where Debian's
# musl-tools are installed. glibc's start-up alone costs a typical test more
# than all of pralo's own work (it probes the processor's caches with
# instructions that trap to the hypervisor on a virtual machine); musl's
# does not. The programs use the C library only, so the same sources build
# against either; the tests and the sanitizer and fuzz builds keep glibc.
#
# pralo_use_musl(<target>...): compiles and links each target against musl.
# PRALO_C_LIBRARY: "musl" or "glibc", what the shipped programs use.
set(PRALO_C_LIBRARY glibc)
if(NOT WIN32 AND PRALO_STATIC AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  find_file(PRALO_MUSL_SPECS musl-gcc.specs
    PATHS /usr/lib/x86_64-linux-musl /usr/lib/aarch64-linux-musl /usr/lib/musl /usr/local/musl/lib
    NO_DEFAULT_PATH)
endif()
set(musl_default OFF)
if(PRALO_MUSL_SPECS)
  set(musl_default ON)
endif()
option(PRALO_MUSL "Link the shipped programs statically against musl (needs musl-tools)"
  ${musl_default})
if(PRALO_MUSL AND NOT PRALO_MUSL_SPECS)
  message(FATAL_ERROR "PRALO_MUSL is on, but musl-gcc.specs was not found (Debian: apt-get install musl-tools)")
endif()
if(PRALO_MUSL)
  set(PRALO_C_LIBRARY musl)
endif()
message(STATUS "pralo: the shipped programs use ${PRALO_C_LIBRARY}")

function(pralo_use_musl)
  # The specs put musl's C headers in place of glibc's; the C++ compiler's
  # own headers (<cstdio> and the like, which wrap the C ones) stay. Their
  # configuration asks glibc's version macro, which musl lacks.
  set(cxx_headers "")
  foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    if(dir MATCHES "/c\\+\\+/")
      list(APPEND cxx_headers "-isystem${dir}")
    endif()
  endforeach()
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE "-specs=${PRALO_MUSL_SPECS}" ${cxx_headers}
      "-D__GLIBC_PREREQ(major,minor)=0" -fno-exceptions -fno-rtti -fno-threadsafe-statics)
    target_link_options(${target} PRIVATE "-specs=${PRALO_MUSL_SPECS}" -static)
  endforeach()
endfunction()
