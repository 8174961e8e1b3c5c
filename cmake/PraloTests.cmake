#[=======================================================================[.rst:
PraloTests
----------

Turns a directory of pralo test files into a CTest suite, each test a run
of ``pralo-suite``.  ``find_package(pralo)`` includes this module; a
project that builds pralo itself includes ``cmake/PraloTests.cmake`` by
path.  It needs CMake 3.20 or newer, and behaves the same whatever the
consumer's ``cmake_minimum_required`` (checked from 3.5 on): it sets the
policies it needs itself.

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
      [LABELS_FROM_FOLDERS]
      [SANDBOX_DIR <dir>]
      [PRALO <file>]
      [PRALO_SUITE <file>]
      [EMULATOR [<command>...]]
      [BATCH <k>]
      [TEST_LIST <variable>]
      [UPDATE_TARGET <name> [PRALO_UPDATE <file>]]
      [PROPERTIES <name> <value>...])

  Adds one test per test file, as found on disk when ``ctest`` runs: a file
  added after configure runs, a removed or renamed one is no longer listed,
  and ``ctest -N`` lists exactly the files on disk.  There is no setup test:
  "out of N" counts test files.  Configure lists the files and writes the
  listing, which ``ctest`` adds the tests from, at no cost beyond CTest's
  own, while no folder below ``DIRECTORY`` has changed since (a file that
  comes, goes or is renamed changes its folder's time); else it lists the
  files again and writes the listing anew.  A folder changed in the second
  the listing was made counts as changed.  A tool that sets a folder's time
  back after changing it (``rsync -a``, ``cp -a`` or ``tar x`` into an
  existing folder) hides the change from ``ctest`` until the next configure
  or a change of that folder.
  Test numbers shift when files come or go: ``ctest --rerun-failed``,
  which picks the last run's failures by number, then runs other tests.

  Each test runs ``pralo-suite --rom <ROM> --assembler <ASSEMBLER> --pralo
  <PRALO> --sandbox <root> --timeout <TIMEOUT> -j 1 <file>...`` and passes
  when it exits with status 0: ``pralo-suite`` lays out the sandbox (with
  the files beside the assembler), keeps the time limit, judges pralo's
  verdict and prints a failing file's findings, with hints for common
  mistakes.  The module itself lists files and adds tests.

  ``ROM <file>``
    The clean 512 KiB LoROM image.  If it exists at configure time it must
    be at least 512 KiB long; it may also be made later, by the build.

  ``ASSEMBLER <file>``
    The assembler under test.  A plain path must exist at configure time;
    one with generator expressions, such as ``$<TARGET_FILE:velk>``, is
    taken as it is.  The files beside it (DLLs, the program a wrapper
    script runs) are linked beside it in the sandboxes.

  ``DIRECTORY <dir>``, ``PATTERN <glob>``
    Every file below ``<dir>`` (in subdirectories too) that matches
    ``<glob>``, ``*.asm`` by default, but for files whose names start
    with ``.`` (an editor's lock and backup files), dangling links
    (configure warns of each) and the files in any of ``pralo-suite``'s
    sandbox folders below ``<dir>`` (a build tree inside it, say).
    Configure fails if ``<dir>`` does not exist or matches no file; so
    does ``ctest`` later, loudly.

  ``FILES <file>...``
    Test files named one by one; each must exist at configure time.
    Relative paths are relative to the current source directory.  A file
    named twice, in ``FILES`` or in ``FILES`` and found by ``DIRECTORY``,
    fails configure (and ``ctest``).

  ``TIMEOUT <seconds>``
    The time limit of each file, a non-negative number, 60 by default, so
    a hanging assembler fails its test instead of hanging the suite:
    ``pralo-suite`` ends the runner and everything it started, and the test
    fails as "timed out after <seconds> s".  ``0`` sets no limit of the
    module's own.  A test of one file has no CTest ``TIMEOUT`` property,
    so CTest's default limit (``ctest --timeout <s>``, else
    ``DART_TESTING_TIMEOUT``, 1500 s after ``include(CTest)``) applies on
    top, whichever ends the test first.  A batch (see ``BATCH``) has one
    unless ``TIMEOUT`` is ``0``.

  ``NAME_PREFIX <prefix>``
    Put before every test name.

  ``LABELS <label>...``
    CTest labels of every test.

  ``LABELS_FROM_FOLDERS``
    Gives each test, beside ``LABELS``, the label of each folder on the path
    its name is made of (below ``DIRECTORY``), each as its path there:
    ``instr/branches/bne.asm`` gets ``instr`` and ``instr/branches``, so
    ``ctest -L '^instr$'`` runs the tests of ``instr`` and the folders below
    it, ``ctest -L '^instr/branches$'`` those of that folder alone.  A file
    at the top of ``DIRECTORY`` gets no label of its own (``ctest -R
    '^[^/]*$'`` picks those).  ``NAME_PREFIX`` is not part of a label, so
    two calls with the same folders give the same labels.  In a label, as in
    a name, control characters become ``_``.  With ``BATCH``, a batch holds
    the files of one folder only, so that it has that folder's labels; a
    folder's files are batched together even where a subfolder's names
    come between theirs.

  ``SANDBOX_DIR <dir>``
    Where the sandboxes go, ``<current binary dir>/pralo_sandboxes`` by
    default.  Several calls, in one directory or many, may share one.

  ``PRALO <file>``
    The runner.  By default the target ``pralo::pralo`` or ``pralo``, else
    ``pralo`` on the ``PATH``.

  ``PRALO_SUITE <file>``
    The program each test runs.  By default the ``pralo-suite`` beside a
    given ``PRALO`` (``pralo-suite.exe`` beside ``pralo.exe``), else the
    target ``pralo::pralo-suite`` or ``pralo-suite``, else
    ``pralo-suite`` on the ``PATH``.

  ``EMULATOR [<command>...]``
    Runs ``pralo-suite`` (which runs the runner) through ``<command>``, for
    instance ``wine64`` for a Windows build.  By default
    ``CMAKE_CROSSCOMPILING_EMULATOR``; an empty ``EMULATOR`` runs it
    directly even then.  Its first word is checked as ``PRALO`` is: a path
    must exist, a bare name must be on the ``PATH``.

  ``BATCH <k>``
    Puts ``k`` files into each CTest test instead of one, to save CTest's
    own cost per test (a few ms, serial, whatever ``-j``).  A batch runs
    ``pralo-suite`` on its files one after another, each with its own time
    limit, every one even after a failure; it prints the findings of every
    failing file and fails if any file failed, so ``ctest --rerun-failed``
    runs the batch again.  A batch is named ``<first name>..<last name>``;
    with ``LABELS_FROM_FOLDERS`` it never spans two folders.
    CTest reports a batch as one test: the JUnit report has one test case
    per batch, whose output holds the failing files' findings.  A
    batch's CTest ``TIMEOUT`` property is ``(<seconds> + 2) * k`` (the
    whole seconds of ``TIMEOUT``), so that each file's own limit ends a
    hang first.  A test's ``TIMEOUT`` property takes precedence over
    CTest's default limit: ``ctest --timeout`` and ``DART_TESTING_TIMEOUT``
    have no effect on a batch (``ctest --stop-time`` does), and the tests
    are added where ctest's options are not seen, so they cannot be
    combined with it.  With ``TIMEOUT 0`` a batch has no such property and
    CTest's default limit applies to the whole batch; ``PROPERTIES TIMEOUT
    <s>`` sets every batch's limit instead.

  ``TEST_LIST <variable>``
    At ``ctest`` time, the names of the tests added (with ``;`` in a name
    as ``\;``), for scripts that ctest reads after this call's (see the
    directory property ``TEST_INCLUDE_FILES``).

  ``UPDATE_TARGET <name>``, ``PRALO_UPDATE <file>``
    Adds a target ``<name>`` that runs ``pralo-suite --update`` over every
    test file of the call as found when it is built: ``pralo-update
    TEST_FILE ROM`` for each, side by side, in sandboxes apart from the
    tests' (under ``<SANDBOX_DIR>/update``, so the tests' working files
    stay), with the ``TIMEOUT`` of each file, through the emulator if any.
    It prints every updated file and every failure, then ``U updated, N
    unchanged, F failed``, and fails if any file failed.  ``pralo-update``
    is ``PRALO_UPDATE``, else the target ``pralo::pralo-update`` or
    ``pralo-update`` (built first), else ``pralo-update`` on the ``PATH``;
    configure fails if there is none.  The environment variable
    ``PRALO_UPDATE_REGEX``, when set and not empty as the target is built,
    limits it to the tests whose names match that regular expression, as
    ``ctest -R`` does; one that matches none fails the target::

      PRALO_UPDATE_REGEX='^bank2/' cmake --build build --target update_tests

    Several calls, in one directory or many, may give one ``UPDATE_TARGET``:
    the target then updates the files of every one, call after call, each
    with its own programs, ``TIMEOUT`` and sandboxes, and prints a count
    line for each call that has files to update (``PRALO_UPDATE_REGEX``
    picks among all their tests).  A file that several calls run is updated
    once, by the first.  A target of that name that no call added is no
    free name.

  ``PROPERTIES <name> <value>...``
    Test properties set on every test, after the module's own.  It must
    come last: everything after it is taken as properties.  A test's
    verdict is ``pralo-suite``'s exit status alone: configure fails on the
    properties that would decide it otherwise, ``PASS_REGULAR_EXPRESSION``
    (``0 failed`` matches ``10 failed``), ``FAIL_REGULAR_EXPRESSION``,
    ``SKIP_REGULAR_EXPRESSION``, ``SKIP_RETURN_CODE`` (``pralo-suite``
    exits with 1 when a file fails), ``WILL_FAIL`` and ``DISABLED`` (a
    test not run, which CTest does not count as failed).

  Every value is kept exactly, backslashes too.  A value of ``FILES``,
  ``LABELS`` or ``EMULATOR`` that is an upper-case word within two edits
  of a keyword (one edit of ``ROM``) fails configure as a misspelt
  keyword: ``LABELS fast TIMOUT 5`` would otherwise give three labels and
  keep the default time limit.

Test names
  A file's test name is its path below ``DIRECTORY`` (for ``FILES``, below
  the current source directory, else its file name), with ``/`` between
  directories, without its last extension (kept if nothing else is left,
  as in ``.asm``), after ``NAME_PREFIX``.  Any character a file name may
  hold is kept, except control characters (line feeds, tabs, ...), which
  become ``_``.  Two files giving one name fail configure or ``ctest``.
  Two calls in one directory that give one name fail too; configure says
  how one call over the folder the two files share (``DIRECTORY``, with
  ``LABELS_FROM_FOLDERS`` for a label per folder) names them apart, or
  that a ``NAME_PREFIX`` does.

Sandboxes
  Each call has a sandbox folder of its own, ``<SANDBOX_DIR>/<hash>-<n>``
  (``<hash>`` of the build directory, ``<n>`` the call's number in it), in
  which ``pralo-suite`` gives each file a sandbox when its test runs::

    <root>/velk, and the files beside it       the assembler, linked
    <root>/<path>-<hash>/work/temp             the runner's working files
    <root>/<path>-<hash>/output.txt            what the runner printed

  ``<path>`` is the file's path with ``/ \ : * ? " < > | ;`` and control
  characters made ``_``, cut to 80 bytes on a character boundary; a
  failing file's output names its sandbox.  A test clears its own
  ``temp/`` when it starts and touches no other sandbox; a passing file's
  working ROM is emptied, a failing file's files stay until its test runs
  again.  The sandbox folder may be deleted at any time between runs.
  On Windows a file whose sandbox would put ``work\temp\a.azm`` past
  259 characters fails as not run, saying so; a ``SANDBOX_DIR`` nearer the
  drive's root runs it.
#]=======================================================================]

if(CMAKE_VERSION VERSION_LESS 3.20)
  message(FATAL_ERROR "pralo_add_tests needs CMake 3.20 or newer")
endif()

cmake_policy(PUSH)
cmake_policy(VERSION 3.20)

# From PraloDiscoverTests.cmake, which lists a call's test files and adds
# their tests at ctest time: _PRALO_DISCOVERY_FILE (its own path, for the
# test include files and the update target), _PRALO_PARAMETERS and
# _PRALO_GENERATED_PARAMETERS (the names of a call's parameters),
# _pralo_enumerate (the listing, for the checks here), and the writers and
# readers of exact values, _pralo_bracket, _pralo_list_item and
# _pralo_decode.
include("${CMAKE_CURRENT_LIST_DIR}/PraloDiscoverTests.cmake")

set(_PRALO_SINGLES ROM ASSEMBLER DIRECTORY PATTERN TIMEOUT NAME_PREFIX SANDBOX_DIR
  PRALO PRALO_SUITE BATCH TEST_LIST UPDATE_TARGET PRALO_UPDATE)
set(_PRALO_LISTS FILES LABELS EMULATOR)
set(_PRALO_OPTIONS LABELS_FROM_FOLDERS)
# The test properties that decide a verdict instead of pralo-suite's exit
# status: a pass on output ("0 failed" matches "10 failed"), a fail on
# output, a skip on output or status (pralo-suite exits 1 on a failure), the
# verdict turned around, the test not run (which CTest does not count as a
# failure).
set(_PRALO_VERDICT_PROPERTIES PASS_REGULAR_EXPRESSION FAIL_REGULAR_EXPRESSION
  SKIP_REGULAR_EXPRESSION SKIP_RETURN_CODE WILL_FAIL DISABLED)

# Whether WORD is within LIMIT edits (insertions, deletions, substitutions)
# of KEYWORD: OUT is TRUE or FALSE.
function(_pralo_within_edits out word keyword limit)
  set(${out} FALSE PARENT_SCOPE)
  string(LENGTH "${word}" m)
  string(LENGTH "${keyword}" n)
  math(EXPR apart "(${m} - ${n}) * (${m} - ${n}) - ${limit} * ${limit}")
  if(apart GREATER 0)
    return()
  endif()
  # The edit distances row by row: row[j] is that of the first i letters
  # of WORD and the first j of KEYWORD.
  set(row "")
  foreach(j RANGE 0 ${n})
    list(APPEND row ${j})
  endforeach()
  foreach(i RANGE 1 ${m})
    math(EXPR at "${i} - 1")
    string(SUBSTRING "${word}" ${at} 1 letter)
    set(next ${i})
    foreach(j RANGE 1 ${n})
      math(EXPR left "${j} - 1")
      string(SUBSTRING "${keyword}" ${left} 1 other)
      list(GET row ${left} best)
      if(NOT letter STREQUAL other)
        math(EXPR best "${best} + 1")
      endif()
      list(GET row ${j} above)
      list(GET next ${left} before)
      foreach(d ${above} ${before})
        if(d LESS best)
          math(EXPR best "${d} + 1")
        endif()
      endforeach()
      list(APPEND next ${best})
    endforeach()
    set(row "${next}")
  endforeach()
  list(GET row ${n} distance)
  if(distance LESS_EQUAL limit)
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# A value of the list option LIST that looks like a misspelt keyword (upper
# case, within two edits of a keyword, one of a keyword of under five
# letters) fails: "LABELS fast TIMOUT 5" would otherwise give three labels
# and keep the default time limit, silently.
function(_pralo_check_list_value list value)
  if(NOT value MATCHES "^[A-Z][A-Z_]*$")
    return()
  endif()
  foreach(keyword IN LISTS _PRALO_SINGLES _PRALO_LISTS _PRALO_OPTIONS ITEMS PROPERTIES)
    string(LENGTH "${keyword}" length)
    if(length LESS 5)
      set(limit 1)
      set(words "one edit")
    else()
      set(limit 2)
      set(words "two edits")
    endif()
    _pralo_within_edits(near "${value}" "${keyword}" ${limit})
    if(near)
      message(FATAL_ERROR "pralo_add_tests: ${list} value '${value}' is within ${words} of the keyword "
        "${keyword}: a misspelling? (a value of that shape is taken for one)")
    endif()
  endforeach()
endfunction()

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

# The emulator's program, its first word, is checked as PRALO is: a path
# must exist, a bare name must be on the PATH (its other words are its
# arguments).
function(_pralo_check_emulator keyword program)
  if(program MATCHES "\\$<")
    return()
  elseif(program MATCHES "[/\\\\]")
    _pralo_existing_file(program "${keyword}" "${program}")
  else()
    string(MAKE_C_IDENTIFIER "PRALO_EMULATOR_${program}" var)
    find_program(${var} "${program}")
    mark_as_advanced(${var})
    if(NOT ${var})
      message(FATAL_ERROR "pralo_add_tests: ${keyword} '${program}' is not on the PATH")
    endif()
  endif()
endfunction()

# The steps of pralo_add_tests, in the order the doc above takes them: the
# arguments read, then checked into the call's parameters; the call
# written for ctest, which adds the tests; the update target. Each is a
# macro without arguments, so that what it sets lands in pralo_add_tests'
# scope; a macro re-reads its arguments' backslashes as escapes, so the
# values travel in variables only.

# Reads the arguments _pralo_arg0 .. _pralo_arg<_pralo_argc - 1> into
# given_<KEYWORD> and arg_<KEYWORD>, the FILES entries into nfiles and
# file_<n>, and PROPERTIES into properties. Each value is kept exactly: a
# file name may hold ";", "[", "]" or "\", which list handling would
# change.
macro(_pralo_parse)
  set(keyword "")
  set(nfiles 0)
  set(properties "")
  set(i 0)
  while(i LESS _pralo_argc)
    set(a "${_pralo_arg${i}}")
    math(EXPR i "${i} + 1")
    if(a STREQUAL "PROPERTIES")
      if(keyword IN_LIST _PRALO_SINGLES)
        message(FATAL_ERROR "pralo_add_tests: ${keyword} needs a value")
      endif()
      set(keyword "")
      while(i LESS _pralo_argc)
        _pralo_list_item(a "${_pralo_arg${i}}")
        list(APPEND properties "${a}")
        math(EXPR i "${i} + 1")
      endwhile()
      list(LENGTH properties n)
      math(EXPR odd "${n} % 2")
      if(n EQUAL 0 OR odd)
        message(FATAL_ERROR "pralo_add_tests: PROPERTIES needs pairs of a name and a value")
      endif()
      break()
    elseif(a IN_LIST _PRALO_SINGLES OR a IN_LIST _PRALO_LISTS OR a IN_LIST _PRALO_OPTIONS)
      if(keyword IN_LIST _PRALO_SINGLES)
        message(FATAL_ERROR "pralo_add_tests: ${keyword} needs a value")
      endif()
      if(given_${a})
        message(FATAL_ERROR "pralo_add_tests: ${a} is given twice")
      endif()
      set(given_${a} TRUE)
      set(keyword "${a}")
      set(arg_${a} "")
      if(a IN_LIST _PRALO_OPTIONS)
        set(keyword "")
      endif()
    elseif(keyword IN_LIST _PRALO_SINGLES)
      set(arg_${keyword} "${a}")
      set(keyword "")
    elseif(keyword IN_LIST _PRALO_LISTS)
      _pralo_check_list_value(${keyword} "${a}")
      if(keyword STREQUAL "FILES")
        math(EXPR nfiles "${nfiles} + 1")
        set(file_${nfiles} "${a}")
      else()
        _pralo_list_item(a "${a}")
        list(APPEND arg_${keyword} "${a}")
      endif()
    else()
      message(FATAL_ERROR "pralo_add_tests: unexpected argument '${a}'")
    endif()
  endwhile()
  if(keyword IN_LIST _PRALO_SINGLES)
    message(FATAL_ERROR "pralo_add_tests: ${keyword} needs a value")
  endif()
endmacro()

# Checks the arguments and sets the call's parameters, _pralo_<name> for
# each name of _PRALO_PARAMETERS and _PRALO_GENERATED_PARAMETERS, and
# _pralo_nfiles with _pralo_file_<n>: one step for each concern, in this
# order, each a macro without arguments like the steps above.
macro(_pralo_check)
  _pralo_check_combination()
  _pralo_check_test_files()
  _pralo_check_limits()
  _pralo_check_sandbox_root()
  _pralo_check_programs()
  _pralo_check_commands()
  _pralo_check_properties()
endmacro()

# The keywords required, and those that need or exclude another.
macro(_pralo_check_combination)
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
  if(given_PRALO_UPDATE AND NOT given_UPDATE_TARGET)
    message(FATAL_ERROR "pralo_add_tests: PRALO_UPDATE is used only with UPDATE_TARGET")
  endif()
endmacro()

# Where the test files are and what their names start with: _pralo_directory,
# _pralo_pattern, _pralo_file_<n> (each FILES entry, absolute, existing),
# _pralo_source_dir and _pralo_prefix.
macro(_pralo_check_test_files)
  set(_pralo_directory "")
  if(given_DIRECTORY)
    if(arg_DIRECTORY STREQUAL "")
      message(FATAL_ERROR "pralo_add_tests: DIRECTORY is empty")
    endif()
    get_filename_component(_pralo_directory "${arg_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(_pralo_pattern "*.asm")
  if(given_PATTERN)
    if(arg_PATTERN STREQUAL "")
      message(FATAL_ERROR "pralo_add_tests: PATTERN is empty")
    endif()
    set(_pralo_pattern "${arg_PATTERN}")
  endif()
  set(_pralo_nfiles ${nfiles})
  set(n 1)
  while(n LESS_EQUAL nfiles)
    get_filename_component(_pralo_file_${n} "${file_${n}}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${_pralo_file_${n}}" OR IS_DIRECTORY "${_pralo_file_${n}}")
      message(FATAL_ERROR "pralo_add_tests: FILES entry '${file_${n}}' does not exist (${_pralo_file_${n}})")
    endif()
    math(EXPR n "${n} + 1")
  endwhile()
  set(_pralo_source_dir "${CMAKE_CURRENT_SOURCE_DIR}")
  set(_pralo_prefix "${arg_NAME_PREFIX}")
endmacro()

# The numbers and names given as they are: _pralo_timeout, _pralo_batch,
# _pralo_labels, _pralo_folder_labels, _pralo_test_list.
macro(_pralo_check_limits)
  set(_pralo_timeout 60)
  if(given_TIMEOUT)
    if(NOT arg_TIMEOUT MATCHES "^[0-9]+(\\.[0-9]+)?$")
      message(FATAL_ERROR "pralo_add_tests: TIMEOUT '${arg_TIMEOUT}' is not a non-negative number of seconds")
    endif()
    set(_pralo_timeout "${arg_TIMEOUT}")
  endif()
  set(_pralo_batch 1)
  if(given_BATCH)
    if(NOT arg_BATCH MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "pralo_add_tests: BATCH '${arg_BATCH}' is not a positive whole number")
    endif()
    set(_pralo_batch "${arg_BATCH}")
  endif()
  set(_pralo_labels "${arg_LABELS}")
  set(_pralo_folder_labels FALSE)
  if(given_LABELS_FROM_FOLDERS)
    set(_pralo_folder_labels TRUE)
  endif()
  set(_pralo_test_list "${arg_TEST_LIST}")
  if(given_TEST_LIST AND NOT _pralo_test_list MATCHES "^[A-Za-z0-9_.+-]+$")
    message(FATAL_ERROR "pralo_add_tests: TEST_LIST '${_pralo_test_list}' is not a variable name")
  endif()
endmacro()

# The call's own sandbox root in SANDBOX_DIR, which other calls and build
# directories may share: pralo-suite's sandbox of a test file is named after
# its path, and two calls may run one file. Sets sandbox_dir, calls (the
# call's number in its directory) and root, "<hash>-<calls>".
macro(_pralo_check_sandbox_root)
  set(sandbox_dir "${CMAKE_CURRENT_BINARY_DIR}/pralo_sandboxes")
  if(given_SANDBOX_DIR)
    if(arg_SANDBOX_DIR STREQUAL "")
      message(FATAL_ERROR "pralo_add_tests: SANDBOX_DIR is empty")
    endif()
    get_filename_component(sandbox_dir "${arg_SANDBOX_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  get_property(calls DIRECTORY PROPERTY _PRALO_CALLS)
  if(NOT calls)
    set(calls 0)
  endif()
  math(EXPR calls "${calls} + 1")
  set_property(DIRECTORY PROPERTY _PRALO_CALLS ${calls})
  string(SHA1 root "${CMAKE_CURRENT_BINARY_DIR}")
  string(SUBSTRING "${root}" 0 8 root)
  set(root "${root}-${calls}")
endmacro()

# The files a test runs: assembler, rom, pralo and suite.
macro(_pralo_check_programs)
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
  # pralo-suite: given, else the one beside a given PRALO (a Windows build's
  # under an emulator), else a target or on the PATH.
  set(suite "${arg_PRALO_SUITE}")
  if(suite STREQUAL "" AND NOT arg_PRALO STREQUAL "" AND NOT pralo MATCHES "\\$<")
    get_filename_component(folder "${pralo}" DIRECTORY)
    get_filename_component(name "${pralo}" NAME)
    string(REGEX MATCH "^pralo(\\.[^.]*)?$" name "${name}")
    string(REGEX REPLACE "^pralo" "pralo-suite" name "${name}")
    if(NOT name STREQUAL "" AND EXISTS "${folder}/${name}" AND NOT IS_DIRECTORY "${folder}/${name}")
      set(suite "${folder}/${name}")
    endif()
  endif()
  _pralo_program(suite PRALO_SUITE "${suite}" pralo::pralo-suite pralo-suite pralo-suite)
  if(suite STREQUAL "")
    message(FATAL_ERROR "pralo_add_tests: pralo-suite is neither a target nor on the PATH; give PRALO_SUITE <file>")
  endif()
endmacro()

# The commands, each a list of exact words: _pralo_command (a test's, its
# files to follow) and _pralo_update_command (the update target's, when
# UPDATE_TARGET is given).
macro(_pralo_check_commands)
  _pralo_check_emulator_words()
  # A test's command: pralo-suite, through the emulator, one file at a time
  # (CTest runs the tests side by side).
  foreach(item "${suite}" --rom "${rom}" --assembler "${assembler}" --pralo "${pralo}")
    _pralo_list_item(item "${item}")
    list(APPEND words "${item}")
  endforeach()
  set(_pralo_command "${words}")
  foreach(item --sandbox "${sandbox_dir}/${root}" --timeout "${_pralo_timeout}" -j 1)
    _pralo_list_item(item "${item}")
    list(APPEND _pralo_command "${item}")
  endforeach()
  set(_pralo_update_command "")
  if(given_UPDATE_TARGET)
    _pralo_check_update_command()
  endif()
endmacro()

# The emulator's words, each kept whole (a path may hold ";"), then the
# program, in words.
macro(_pralo_check_emulator_words)
  if(given_EMULATOR)
    set(emulator "${arg_EMULATOR}")
    set(keyword EMULATOR)
  else()
    set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
    set(keyword "EMULATOR (CMAKE_CROSSCOMPILING_EMULATOR)")
  endif()
  set(words "")
  foreach(item IN LISTS emulator)
    if(NOT item STREQUAL "")
      if(words STREQUAL "")
        _pralo_check_emulator("${keyword}" "${item}")
      endif()
      _pralo_list_item(item "${item}")
      list(APPEND words "${item}")
    endif()
  endforeach()
endmacro()

# UPDATE_TARGET's name (shared: the update script of the target, if it is
# an earlier call's) and pralo-update; _pralo_update_command runs
# pralo-suite --update through the emulator, in sandboxes apart from the
# tests', whose working files stay as they were.
macro(_pralo_check_update_command)
  # A name may be that of an earlier call's update target, which then runs
  # this call's update too.
  set(shared "")
  if(TARGET "${arg_UPDATE_TARGET}")
    get_target_property(shared "${arg_UPDATE_TARGET}" ALIASED_TARGET)
    if(NOT shared)
      get_property(shared TARGET "${arg_UPDATE_TARGET}" PROPERTY _PRALO_UPDATE_CALLS)
    else()
      set(shared "")
    endif()
  endif()
  if(NOT arg_UPDATE_TARGET MATCHES "^[A-Za-z0-9_.+-]+$" OR TARGET "${arg_UPDATE_TARGET}" AND NOT shared)
    message(FATAL_ERROR "pralo_add_tests: UPDATE_TARGET '${arg_UPDATE_TARGET}' is not a free target name")
  endif()
  _pralo_program(update PRALO_UPDATE "${arg_PRALO_UPDATE}"
    pralo::pralo-update pralo-update pralo-update)
  if(update STREQUAL "")
    message(FATAL_ERROR "pralo_add_tests: UPDATE_TARGET ${arg_UPDATE_TARGET} needs pralo-update, "
      "which is neither a target nor on the PATH; give PRALO_UPDATE <file>")
  endif()
  set(_pralo_update_command "${words}")
  foreach(item --pralo-update "${update}" --sandbox "${sandbox_dir}/update/${root}"
      --timeout "${_pralo_timeout}" --update)
    _pralo_list_item(item "${item}")
    list(APPEND _pralo_update_command "${item}")
  endforeach()
endmacro()

# Sets _pralo_properties, PROPERTIES' names and values, of which no name
# may be one that decides the verdict, and _pralo_has_properties.
macro(_pralo_check_properties)
  set(i 0)
  list(LENGTH properties n)
  while(i LESS n)
    list(GET properties ${i} name)
    if(name IN_LIST _PRALO_VERDICT_PROPERTIES)
      message(FATAL_ERROR "pralo_add_tests: PROPERTIES ${name} would change how CTest judges a test: "
        "its verdict is pralo-suite's exit status")
    endif()
    math(EXPR i "${i} + 2")
  endwhile()
  set(_pralo_properties "${properties}")
  set(_pralo_has_properties FALSE)
  if(NOT properties STREQUAL "")
    set(_pralo_has_properties TRUE)
  endif()
endmacro()

# Appends "set(NAME VALUE)" to the caller's variable TEXT, VALUE exact.
function(_pralo_append_set _pralo_text _pralo_name _pralo_value)
  _pralo_bracket(quoted "${_pralo_value}")
  set(${_pralo_text} "${${_pralo_text}}set(${_pralo_name} ${quoted})\n" PARENT_SCOPE)
endfunction()

# Writes the call's parameters for ctest and the update target: the plain
# ones in STEM.cmake, exact; those that may hold generator expressions in
# one file per configuration. Adds the test include file that discovers the
# tests at ctest time. Then reads STEM.cmake back and lists the files on
# disk now, so that a mistake fails configure and not only ctest, and writes
# the listing that ctest adds the tests from while it holds.
macro(_pralo_write_call)
  set(stem "${CMAKE_CURRENT_BINARY_DIR}/pralo_add_tests/call_${calls}")
  set(_pralo_params "${stem}.cmake")

  set(text "# pralo_add_tests call ${calls} of ${CMAKE_CURRENT_LIST_FILE}\n")
  foreach(name IN LISTS _PRALO_PARAMETERS)
    _pralo_append_set(text _pralo_${name} "${_pralo_${name}}")
  endforeach()
  set(n 1)
  while(n LESS_EQUAL _pralo_nfiles)
    _pralo_append_set(text _pralo_file_${n} "${_pralo_file_${n}}")
    math(EXPR n "${n} + 1")
  endwhile()
  file(WRITE "${stem}.cmake" "${text}")

  set(text "")
  foreach(name IN LISTS _PRALO_GENERATED_PARAMETERS)
    _pralo_append_set(text _pralo_${name} "${_pralo_${name}}")
  endforeach()
  get_property(multi GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi)
    set(generated "${stem}_$<CONFIG>.cmake")
  else()
    set(generated "${stem}_generated.cmake")
  endif()
  file(GENERATE OUTPUT "${generated}" CONTENT "${text}")

  _pralo_bracket(discovery "${_PRALO_DISCOVERY_FILE}")
  _pralo_bracket(params "${stem}.cmake")
  if(multi)
    _pralo_bracket(generated_at_ctest "${stem}_")
    string(APPEND generated_at_ctest "\n  \"\${CTEST_CONFIGURATION_TYPE}.cmake\"")
  else()
    _pralo_bracket(generated_at_ctest "${stem}_generated.cmake")
  endif()
  file(WRITE "${stem}_include.cmake" "include(${discovery})\n"
    "string(CONCAT _pralo_generated ${generated_at_ctest})\n"
    "_pralo_discover(${params} \"\${_pralo_generated}\")\n")
  _pralo_list_item(include "${stem}_include.cmake")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")

  _pralo_list_call()
endmacro()

# Lists the call's files on disk now, as ctest will: a mistake fails
# configure. Each test name is the directory property _PRALO_NAME_<hash>,
# its file, for the calls after it.
macro(_pralo_list_call)
  include("${stem}.cmake")
  _pralo_enumerate()
  if(_pralo_error)
    message(FATAL_ERROR "${_pralo_error}")
  endif()
  foreach(link IN LISTS _pralo_dangling)
    _pralo_decode(link)
    message(WARNING "pralo_add_tests: the dangling link '${link}' is no test")
  endforeach()
  foreach(n RANGE 1 ${_pralo_count})
    get_property(seen DIRECTORY PROPERTY "_PRALO_NAME_${_pralo_t${n}_id}")
    if(NOT "${seen}" STREQUAL "")
      _pralo_name_taken("${_pralo_t${n}_name}" "${seen}" "${_pralo_t${n}_file}")
    endif()
    set_property(DIRECTORY PROPERTY "_PRALO_NAME_${_pralo_t${n}_id}" "${_pralo_t${n}_file}")
  endforeach()
  _pralo_write_listing("${stem}_tests.cmake")
endmacro()

# Fails on the test name NAME that an earlier call gives the file EARLIER
# and this one FILE, with how one call covers both: DIRECTORY their common
# folder, which names them apart, unless they are one file or one name
# there (a.asm and a.s); else a NAME_PREFIX tells the calls apart.
function(_pralo_name_taken name earlier file)
  set(message "pralo_add_tests: an earlier call in this directory gives the test name '${name}' too")
  if(earlier STREQUAL file)
    message(FATAL_ERROR "${message}, for the same file '${file}': give one of the calls a NAME_PREFIX.")
  endif()
  string(APPEND message " (for '${earlier}'; this call for '${file}')")
  get_filename_component(common "${earlier}" DIRECTORY)
  string(FIND "${file}" "${common}/" at)
  while(NOT at EQUAL 0)
    get_filename_component(parent "${common}" DIRECTORY)
    if(parent STREQUAL common)
      message(FATAL_ERROR "${message}: give one of the calls a NAME_PREFIX.")
    endif()
    set(common "${parent}")
    string(FIND "${file}" "${common}/" at)
  endwhile()
  string(LENGTH "${common}/" length)
  foreach(which earlier file)
    string(SUBSTRING "${${which}}" ${length} -1 relative)
    string(REGEX REPLACE "([^/])\\.[^./]*$" "\\1" relative "${relative}")
    string(REGEX REPLACE "[${_PRALO_CONTROL}]" "_" ${which}_name "${_pralo_prefix}${relative}")
  endforeach()
  if(earlier_name STREQUAL file_name)
    message(FATAL_ERROR "${message}: give one of the calls a NAME_PREFIX.")
  endif()
  file(RELATIVE_PATH folder "${CMAKE_CURRENT_SOURCE_DIR}" "${common}")
  if(folder STREQUAL "")
    set(folder ".")
  elseif(folder MATCHES "^\\.\\.(/|$)")
    set(folder "${common}")
  endif()
  message(FATAL_ERROR "${message}. To cover both folders with one call, give it DIRECTORY ${folder} "
    "(its tests are then named '${earlier_name}' and '${file_name}'; LABELS_FROM_FOLDERS gives each the "
    "labels of its folders); or give one of the calls a NAME_PREFIX.")
endfunction()

# Adds UPDATE_TARGET, which runs pralo-suite --update over the files found
# when it is built, or, when an earlier call added it, adds this call's
# files to it; builds first the programs it runs that the project builds.
# The target's script of calls (its property _PRALO_UPDATE_CALLS) names
# each call by its stem, in order.
macro(_pralo_add_update_target)
  if(shared)
    get_property(k TARGET ${arg_UPDATE_TARGET} PROPERTY _PRALO_UPDATE_COUNT)
    math(EXPR k "${k} + 1")
    _pralo_bracket(quoted "${stem}")
    file(APPEND "${shared}" "set(_pralo_update_${k} ${quoted})\n")
    set_property(TARGET ${arg_UPDATE_TARGET} PROPERTY _PRALO_UPDATE_COUNT ${k})
  else()
    set(shared "${CMAKE_CURRENT_BINARY_DIR}/pralo_add_tests/update_${arg_UPDATE_TARGET}.cmake")
    _pralo_bracket(quoted "${stem}")
    file(WRITE "${shared}" "set(_pralo_update_1 ${quoted})\n")
    set(config generated)
    if(multi)
      set(config "$<CONFIG>")
    endif()
    add_custom_target(${arg_UPDATE_TARGET}
      COMMAND "${CMAKE_COMMAND}" -P "${_PRALO_DISCOVERY_FILE}" -- update "${shared}" "${config}"
      COMMENT "Updating the test files with pralo-update"
      VERBATIM USES_TERMINAL)
    set_property(TARGET ${arg_UPDATE_TARGET} PROPERTY _PRALO_UPDATE_CALLS "${shared}")
    set_property(TARGET ${arg_UPDATE_TARGET} PROPERTY _PRALO_UPDATE_COUNT 1)
  endif()
  foreach(program pralo-update pralo-suite pralo)
    foreach(target pralo::${program} ${program})
      if(TARGET ${target} AND _pralo_update_command MATCHES "TARGET_FILE:${target}>")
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
  endforeach()
endmacro()

function(pralo_add_tests)
  # The arguments, one by one (ARGV<n> keeps each exactly), for _pralo_parse.
  set(_pralo_argc ${ARGC})
  set(i 0)
  while(i LESS ARGC)
    set(_pralo_arg${i} "${ARGV${i}}")
    math(EXPR i "${i} + 1")
  endwhile()
  _pralo_parse()
  _pralo_check()
  _pralo_write_call()
  if(given_UPDATE_TARGET)
    _pralo_add_update_target()
  endif()
endfunction()

cmake_policy(POP)
