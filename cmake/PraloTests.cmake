#[=======================================================================[.rst:
PraloTests
----------

Turns a directory of pralo test files into a CTest suite.
``find_package(pralo)`` includes this module; a project that builds pralo
itself includes ``cmake/PraloTests.cmake`` by path.  It needs CMake 3.20 or
newer, and behaves the same whatever the consumer's
``cmake_minimum_required`` (checked from 3.5 on): it sets the policies it
needs itself.

.. command:: pralo_add_tests

  ::

    pralo_add_tests(
      ROM <file>
      ASSEMBLER <file>
      [DIRECTORY <dir> [PATTERN <glob>]]
      [FILES <file>...]
      [TIMEOUT <seconds>]
      [NAME_PREFIX <prefix>]
      [LABELS <label>...]
      [SANDBOX_DIR <dir>]
      [PRALO <file>]
      [EMULATOR [<command>...]]
      [BATCH <k>]
      [TEST_LIST <variable>]
      [UPDATE_TARGET <name> [PRALO_UPDATE <file>]]
      [PROPERTIES <name> <value>...])

  Adds one test per test file, found anew by every ``ctest`` run (as
  ``gtest_discover_tests`` finds its tests): a file added after configure
  runs, a removed one is no longer listed, and ``ctest -N`` lists exactly
  the files on disk.  There is no setup test: "out of N" counts test files.
  Test numbers shift when files come or go: ``ctest --rerun-failed``,
  which picks the last run's failures by number, then runs other tests.

  ``ROM <file>``
    The clean 512 KiB LoROM image.  If it exists at configure time it must
    be at least 512 KiB long; it may also be made later, by the build.

  ``ASSEMBLER <file>``
    The assembler under test.  A plain path must exist at configure time;
    one with generator expressions, such as ``$<TARGET_FILE:velk>``, is
    taken as it is.

  ``DIRECTORY <dir>``, ``PATTERN <glob>``
    Every file below ``<dir>`` (in subdirectories too) that matches
    ``<glob>``, ``*.asm`` by default, but for the files of any sandbox
    below ``<dir>`` (a build tree inside it, say).  Configure fails if
    ``<dir>`` does not exist or matches no file; so does ``ctest`` later,
    loudly.

  ``FILES <file>...``
    Test files named one by one; each must exist at configure time.
    Relative paths are relative to the current source directory.

  ``TIMEOUT <seconds>``
    The time limit of each file, a non-negative number, 60 by default, so
    a hanging assembler fails its test instead of hanging the suite; the
    runner and the assembler are ended.  ``0`` sets no limit of the
    module's own, as in CTest: ``ctest --timeout <s>`` (or
    ``DART_TESTING_TIMEOUT``, 1500 s after ``include(CTest)``) then
    applies.  A positive ``TIMEOUT`` wins over ``ctest --timeout``.

  ``NAME_PREFIX <prefix>``
    Put before every test name.

  ``LABELS <label>...``
    CTest labels of every test.

  ``SANDBOX_DIR <dir>``
    Where the sandboxes go, ``<current binary dir>/pralo_sandboxes`` by
    default.  Several calls, in one directory or many, may share one.

  ``PRALO <file>``
    The runner.  By default the target ``pralo::pralo`` or ``pralo``, else
    ``pralo`` on the ``PATH``.

  ``EMULATOR [<command>...]``
    Runs the runner through ``<command>``, for instance ``wine64`` for a
    Windows build.  By default ``CMAKE_CROSSCOMPILING_EMULATOR``; an empty
    ``EMULATOR`` runs the runner directly even then.

  ``BATCH <k>``
    Puts ``k`` files into each CTest test instead of one, to save CTest's
    own cost per test (a few ms, serial, whatever ``-j``).  A batch runs
    its files one after another, every one even after a failure, each in
    its own sandbox with its own time limit; it prints the findings of
    every failing file and fails if any file failed, so
    ``ctest --rerun-failed`` runs the batch again.  A batch is named
    ``<first name>..<last name>``.  CTest reports a batch as one test: the
    JUnit report has one test case per batch, whose output holds the
    failing files' findings.

  ``TEST_LIST <variable>``
    At ``ctest`` time, the names of the tests added (with ``;`` in a name
    as ``\;``), for scripts that ctest reads after this call's (see the
    directory property ``TEST_INCLUDE_FILES``).

  ``UPDATE_TARGET <name>``, ``PRALO_UPDATE <file>``
    Adds a target ``<name>`` that runs ``pralo-update TEST_FILE ROM`` over
    every test file of the call as found when it is built, one after
    another, each in a sandbox laid out as its test's (under
    ``<SANDBOX_DIR>/update``, so the tests' working files stay), with the
    ``TIMEOUT`` of each file, through the emulator if any; it prints every updated file and every failure,
    then ``pralo-update: U updated, N unchanged, F failed``, and fails if
    any file failed.  ``pralo-update`` is ``PRALO_UPDATE``, else the target
    ``pralo::pralo-update`` or ``pralo-update`` (built first), else
    ``pralo-update`` on the ``PATH``; configure fails if there is none.

  ``PROPERTIES <name> <value>...``
    Test properties set on every test, after the module's own.  It must
    come last: everything after it is taken as properties.

Test names
  A file's test name is its path below ``DIRECTORY`` (for ``FILES``, below
  the current source directory, else its file name), with ``/`` between
  directories, without its last extension (kept if nothing else is left,
  as in ``.asm``), after ``NAME_PREFIX``.  Any character a file name may
  hold is kept, except control characters (line feeds, tabs, ...), which
  become ``_``.  Two files giving one name fail configure or ``ctest``.

Sandboxes
  Each file gets a sandbox made when its test runs::

    <SANDBOX_DIR>/<name>-<hash>/velk      the assembler, linked or copied
    <SANDBOX_DIR>/<name>-<hash>/x/y/temp  the runner's working files
    <SANDBOX_DIR>/<name>-<hash>/output.txt  what the runner printed

  ``<name>`` is the test name with each of ``/ \ : * ? " < > | ;`` and
  control characters made ``_`` (cut to 200 bytes), ``<hash>`` the first 8
  hex digits of the SHA-1 of the build directory and the exact test name,
  so that no two tests of a build tree share a sandbox.  A test clears its
  own ``temp/`` when it starts (every file but the three working files
  ``a.azm``, ``a.sfc`` and ``err.log``, which the runner rewrites in place:
  so the marker ``fail`` of an earlier run goes) and touches no other
  sandbox; the working files stay until the test runs again.  The sandbox folder may be deleted
  at any time between runs.  A test's ``ENVIRONMENT`` holds
  ``PRALO_SANDBOX=<sandbox>``, so ``ctest -R <name> -V`` shows it (a
  batch's holds ``PRALO_SANDBOX_DIR``).  The runner runs in
  ``<sandbox>/x/y`` as ``pralo <test file> <ROM>``, with absolute paths.
  A test fails when the runner fails or prints anything.
#]=======================================================================]

if(CMAKE_VERSION VERSION_LESS 3.20)
  message(FATAL_ERROR "pralo_add_tests needs CMake 3.20 or newer")
endif()

cmake_policy(PUSH)
cmake_policy(VERSION 3.20)

include("${CMAKE_CURRENT_LIST_DIR}/PraloSandboxes.cmake")
set(_PRALO_MODULE_HELPER "${CMAKE_CURRENT_LIST_DIR}/PraloSandboxes.cmake")

# Appends "set(NAME VALUE)" to the variable TEXT, VALUE exact.
macro(_pralo_write_set text name value)
  _pralo_bracket(_pralo_quoted "${value}")
  string(APPEND ${text} "set(${name} ${_pralo_quoted})\n")
endmacro()

# A plain path must name an existing file; one with generator expressions is
# taken as it is.
function(_pralo_existing_file out keyword path)
  if(path MATCHES "\\$<")
    set(${out} "${path}" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "pralo_add_tests: ${keyword} '${path}' does not exist")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# A program given by argument, else the first of two targets, else on the PATH.
function(_pralo_program out keyword given target1 target2 program)
  if(NOT "${given}" STREQUAL "")
    _pralo_existing_file(given ${keyword} "${given}")
    set(${out} "${given}" PARENT_SCOPE)
  elseif(TARGET ${target1})
    set(${out} "$<TARGET_FILE:${target1}>" PARENT_SCOPE)
  elseif(TARGET ${target2})
    set(${out} "$<TARGET_FILE:${target2}>" PARENT_SCOPE)
  else()
    string(MAKE_C_IDENTIFIER "${program}" var)
    string(TOUPPER "${var}_EXECUTABLE" var)
    find_program(${var} ${program})
    if(NOT ${var})
      set(${out} "" PARENT_SCOPE)
    else()
      set(${out} "${${var}}" PARENT_SCOPE)
    endif()
  endif()
endfunction()

function(pralo_add_tests)
  # Arguments are read one by one from ARGV<n>, which keeps each exactly:
  # a file name may hold ";", "[" or "]", which CMake's list handling
  # would split or merge.
  set(singles ROM ASSEMBLER DIRECTORY PATTERN TIMEOUT NAME_PREFIX SANDBOX_DIR
    PRALO BATCH TEST_LIST UPDATE_TARGET PRALO_UPDATE)
  set(multis FILES LABELS EMULATOR)
  set(keyword "")
  set(nfiles 0)
  set(properties "")
  set(i 0)
  while(i LESS ARGC)
    set(a "${ARGV${i}}")
    math(EXPR i "${i} + 1")
    if(a STREQUAL "PROPERTIES")
      if(keyword IN_LIST singles)
        message(FATAL_ERROR "pralo_add_tests: ${keyword} needs a value")
      endif()
      set(keyword "")
      while(i LESS ARGC)
        string(REPLACE ";" "\\;" a "${ARGV${i}}")
        list(APPEND properties "${a}")
        math(EXPR i "${i} + 1")
      endwhile()
      list(LENGTH properties n)
      math(EXPR odd "${n} % 2")
      if(n EQUAL 0 OR odd)
        message(FATAL_ERROR "pralo_add_tests: PROPERTIES needs pairs of a name and a value")
      endif()
      break()
    elseif(a IN_LIST singles OR a IN_LIST multis)
      if(keyword IN_LIST singles)
        message(FATAL_ERROR "pralo_add_tests: ${keyword} needs a value")
      endif()
      if(given_${a})
        message(FATAL_ERROR "pralo_add_tests: ${a} is given twice")
      endif()
      set(given_${a} TRUE)
      set(keyword "${a}")
      set(arg_${a} "")
    elseif(keyword IN_LIST singles)
      set(arg_${keyword} "${a}")
      set(keyword "")
    elseif(keyword STREQUAL "FILES")
      math(EXPR nfiles "${nfiles} + 1")
      set(file_${nfiles} "${a}")
    elseif(keyword IN_LIST multis)
      string(REPLACE ";" "\\;" a "${a}")
      list(APPEND arg_${keyword} "${a}")
    else()
      message(FATAL_ERROR "pralo_add_tests: unexpected argument '${a}'")
    endif()
  endwhile()
  if(keyword IN_LIST singles)
    message(FATAL_ERROR "pralo_add_tests: ${keyword} needs a value")
  endif()

  foreach(required ROM ASSEMBLER)
    if(NOT given_${required} OR arg_${required} STREQUAL "")
      message(FATAL_ERROR "pralo_add_tests: ${required} is required")
    endif()
  endforeach()
  if(NOT given_DIRECTORY AND NOT given_FILES)
    message(FATAL_ERROR "pralo_add_tests: give DIRECTORY or FILES")
  endif()
  if(given_FILES AND nfiles EQUAL 0)
    message(FATAL_ERROR "pralo_add_tests: FILES names no file")
  endif()
  if(given_PATTERN AND NOT given_DIRECTORY)
    message(FATAL_ERROR "pralo_add_tests: PATTERN applies to DIRECTORY, which is not given")
  endif()

  set(directory "")
  if(given_DIRECTORY)
    if(arg_DIRECTORY STREQUAL "")
      message(FATAL_ERROR "pralo_add_tests: DIRECTORY is empty")
    endif()
    get_filename_component(directory "${arg_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(pattern "*.asm")
  if(given_PATTERN)
    if(arg_PATTERN STREQUAL "")
      message(FATAL_ERROR "pralo_add_tests: PATTERN is empty")
    endif()
    set(pattern "${arg_PATTERN}")
  endif()
  if(nfiles GREATER 0)
    foreach(n RANGE 1 ${nfiles})
      get_filename_component(f "${file_${n}}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      if(NOT EXISTS "${f}" OR IS_DIRECTORY "${f}")
        message(FATAL_ERROR "pralo_add_tests: FILES entry '${file_${n}}' does not exist (${f})")
      endif()
      set(file_${n} "${f}")
    endforeach()
  endif()

  set(timeout 60)
  if(given_TIMEOUT)
    if(NOT arg_TIMEOUT MATCHES "^[0-9]+(\\.[0-9]+)?$")
      message(FATAL_ERROR "pralo_add_tests: TIMEOUT '${arg_TIMEOUT}' is not a non-negative number of seconds")
    endif()
    set(timeout "${arg_TIMEOUT}")
  endif()
  set(batch 1)
  if(given_BATCH)
    if(NOT arg_BATCH MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "pralo_add_tests: BATCH '${arg_BATCH}' is not a positive whole number")
    endif()
    set(batch "${arg_BATCH}")
  endif()
  if(given_TEST_LIST AND NOT arg_TEST_LIST MATCHES "^[A-Za-z0-9_.+-]+$")
    message(FATAL_ERROR "pralo_add_tests: TEST_LIST '${arg_TEST_LIST}' is not a variable name")
  endif()
  set(sandbox_dir "${CMAKE_CURRENT_BINARY_DIR}/pralo_sandboxes")
  if(given_SANDBOX_DIR)
    if(arg_SANDBOX_DIR STREQUAL "")
      message(FATAL_ERROR "pralo_add_tests: SANDBOX_DIR is empty")
    endif()
    get_filename_component(sandbox_dir "${arg_SANDBOX_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()

  _pralo_existing_file(assembler ASSEMBLER "${arg_ASSEMBLER}")
  set(rom "${arg_ROM}")
  if(NOT rom MATCHES "\\$<")
    get_filename_component(rom "${rom}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(IS_DIRECTORY "${rom}")
      message(FATAL_ERROR "pralo_add_tests: ROM '${rom}' is a directory")
    elseif(EXISTS "${rom}")
      file(SIZE "${rom}" size)
      if(size LESS 524288)
        message(FATAL_ERROR "pralo_add_tests: ROM '${rom}' is ${size} bytes, shorter than 512 KiB")
      endif()
    endif()
  endif()
  _pralo_program(pralo PRALO "${arg_PRALO}" pralo::pralo pralo pralo)
  if(pralo STREQUAL "")
    message(FATAL_ERROR "pralo_add_tests: pralo is neither a target nor on the PATH; give PRALO <file>")
  endif()
  # The emulator's words, each kept whole (a path may hold ";"), then the
  # program.
  if(given_EMULATOR)
    set(emulator "${arg_EMULATOR}")
  else()
    set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  set(command "")
  foreach(item IN LISTS emulator)
    if(NOT item STREQUAL "")
      _pralo_list_item(item "${item}")
      list(APPEND command "${item}")
    endif()
  endforeach()
  set(update_command "")
  if(given_PRALO_UPDATE AND NOT given_UPDATE_TARGET)
    message(FATAL_ERROR "pralo_add_tests: PRALO_UPDATE is used only with UPDATE_TARGET")
  endif()
  if(given_UPDATE_TARGET)
    if(NOT arg_UPDATE_TARGET MATCHES "^[A-Za-z0-9_.+-]+$" OR TARGET "${arg_UPDATE_TARGET}")
      message(FATAL_ERROR "pralo_add_tests: UPDATE_TARGET '${arg_UPDATE_TARGET}' is not a free target name")
    endif()
    _pralo_program(update PRALO_UPDATE "${arg_PRALO_UPDATE}"
      pralo::pralo-update pralo-update pralo-update)
    if(update STREQUAL "")
      message(FATAL_ERROR "pralo_add_tests: UPDATE_TARGET ${arg_UPDATE_TARGET} needs pralo-update, "
        "which is neither a target nor on the PATH; give PRALO_UPDATE <file>")
    endif()
    _pralo_list_item(update "${update}")
    set(update_command "${command}")
    list(APPEND update_command "${update}")
  endif()
  _pralo_list_item(pralo "${pralo}")
  list(APPEND command "${pralo}")

  # The call's parameters, for ctest and for the update target: the plain
  # ones in one file, exact; those that may hold generator expressions in
  # one file per configuration.
  get_property(calls DIRECTORY PROPERTY _PRALO_CALLS)
  if(NOT calls)
    set(calls 0)
  endif()
  math(EXPR calls "${calls} + 1")
  set_property(DIRECTORY PROPERTY _PRALO_CALLS ${calls})
  set(stem "${CMAKE_CURRENT_BINARY_DIR}/pralo_add_tests/call_${calls}")
  set(text "# pralo_add_tests call ${calls} of ${CMAKE_CURRENT_LIST_FILE}\n")
  _pralo_write_set(text _pralo_directory "${directory}")
  _pralo_write_set(text _pralo_pattern "${pattern}")
  _pralo_write_set(text _pralo_nfiles "${nfiles}")
  if(nfiles GREATER 0)
    foreach(n RANGE 1 ${nfiles})
      _pralo_write_set(text _pralo_file_${n} "${file_${n}}")
    endforeach()
  endif()
  _pralo_write_set(text _pralo_source_dir "${CMAKE_CURRENT_SOURCE_DIR}")
  _pralo_write_set(text _pralo_prefix "${arg_NAME_PREFIX}")
  _pralo_write_set(text _pralo_key "${CMAKE_CURRENT_BINARY_DIR}")
  _pralo_write_set(text _pralo_sandbox_dir "${sandbox_dir}")
  _pralo_write_set(text _pralo_timeout "${timeout}")
  _pralo_write_set(text _pralo_batch "${batch}")
  _pralo_write_set(text _pralo_labels "${arg_LABELS}")
  _pralo_write_set(text _pralo_test_list "${arg_TEST_LIST}")
  _pralo_write_set(text _pralo_cmake "${CMAKE_COMMAND}")
  file(WRITE "${stem}.cmake" "${text}")

  set(text "")
  _pralo_write_set(text _pralo_rom "${rom}")
  _pralo_write_set(text _pralo_assembler "${assembler}")
  _pralo_write_set(text _pralo_command "${command}")
  _pralo_write_set(text _pralo_update_command "${update_command}")
  _pralo_write_set(text _pralo_properties "${properties}")
  get_property(multi GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi)
    file(GENERATE OUTPUT "${stem}_$<CONFIG>.cmake" CONTENT "${text}")
  else()
    file(GENERATE OUTPUT "${stem}_generated.cmake" CONTENT "${text}")
  endif()
  _pralo_bracket(helper "${_PRALO_MODULE_HELPER}")
  _pralo_bracket(params "${stem}.cmake")
  if(multi)
    _pralo_bracket(generated "${stem}_")
    set(generated "${generated}\n  \"\${CTEST_CONFIGURATION_TYPE}.cmake\"")
  else()
    _pralo_bracket(generated "${stem}_generated.cmake")
  endif()
  file(WRITE "${stem}_include.cmake" "include(${helper})\n"
    "string(CONCAT _pralo_generated ${generated})\n"
    "_pralo_discover(${params} \"\${_pralo_generated}\")\n")
  _pralo_list_item(include "${stem}_include.cmake")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")

  # The files on disk now, so that a mistake fails here and not later.
  set(_pralo_directory "${directory}")
  set(_pralo_pattern "${pattern}")
  set(_pralo_nfiles "${nfiles}")
  if(nfiles GREATER 0)
    foreach(n RANGE 1 ${nfiles})
      set(_pralo_file_${n} "${file_${n}}")
    endforeach()
  endif()
  set(_pralo_source_dir "${CMAKE_CURRENT_SOURCE_DIR}")
  set(_pralo_prefix "${arg_NAME_PREFIX}")
  set(_pralo_key "${CMAKE_CURRENT_BINARY_DIR}")
  set(_pralo_sandbox_dir "${sandbox_dir}")
  _pralo_enumerate()
  if(_pralo_error)
    message(FATAL_ERROR "${_pralo_error}")
  endif()
  foreach(n RANGE 1 ${_pralo_count})
    get_property(seen DIRECTORY PROPERTY "_PRALO_NAME_${_pralo_t${n}_id}" SET)
    if(seen)
      message(FATAL_ERROR "pralo_add_tests: an earlier call in this directory gives the test name '${_pralo_t${n}_name}' too")
    endif()
    set_property(DIRECTORY PROPERTY "_PRALO_NAME_${_pralo_t${n}_id}" 1)
  endforeach()

  if(given_UPDATE_TARGET)
    if(multi)
      set(generated "${stem}_$<CONFIG>.cmake")
    else()
      set(generated "${stem}_generated.cmake")
    endif()
    add_custom_target(${arg_UPDATE_TARGET}
      COMMAND "${CMAKE_COMMAND}" -P "${_PRALO_MODULE_HELPER}" -- update "${stem}.cmake" "${generated}"
      COMMENT "Updating the test files with pralo-update"
      VERBATIM USES_TERMINAL)
    foreach(target pralo::pralo-update pralo-update)
      if(TARGET ${target} AND NOT given_PRALO_UPDATE)
        get_target_property(real ${target} ALIASED_TARGET)
        if(NOT real)
          set(real ${target})
        endif()
        get_target_property(imported ${real} IMPORTED)
        if(NOT imported)
          add_dependencies(${arg_UPDATE_TARGET} ${real})
        endif()
        break()
      endif()
    endforeach()
  endif()
endfunction()

cmake_policy(POP)
