# pralo_add_tests: one CTest test for each pralo test file.
#
#   pralo_add_tests(
#     ROM <file>                 the clean 512 KiB LoROM image
#     ASSEMBLER <file>           the assembler under test; generator expressions
#                                such as $<TARGET_FILE:velk> are allowed
#     [DIRECTORY <dir>]          every file below <dir> that matches PATTERN
#     [PATTERN <glob>]           default: *.asm
#     [FILES <file>...]          test files named one by one
#     [TIMEOUT <seconds>]        per test; default 60, so a hanging assembler
#                                fails its test instead of hanging the suite
#     [NAME_PREFIX <prefix>]     put before every test name
#     [LABELS <label>...]        CTest labels for every test
#     [SANDBOX_DIR <dir>]        default: <current binary dir>/pralo_sandboxes
#     [PRALO <file>]             the runner; default: the target pralo::pralo
#                                or pralo, else pralo found on the PATH)
#
# A test is named after its file's path below DIRECTORY (or the current
# source directory), without the extension. Each gets a sandbox of its own,
#   <sandbox>/velk      the assembler, by symbolic link or copy
#   <sandbox>/x/y/temp  the runner's working files, made anew by every ctest run
# and runs "pralo <test file> <ROM>" in <sandbox>/x/y, so `ctest -j N` runs
# tests side by side safely. A failing test's findings are its output.

set(_PRALO_MODULE_DIR "${CMAKE_CURRENT_LIST_DIR}")

function(pralo_add_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg ""
    "ROM;ASSEMBLER;DIRECTORY;PATTERN;TIMEOUT;NAME_PREFIX;SANDBOX_DIR;PRALO"
    "FILES;LABELS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pralo_add_tests: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required ROM ASSEMBLER)
    if(NOT arg_${required})
      message(FATAL_ERROR "pralo_add_tests: ${required} is required")
    endif()
  endforeach()
  if(NOT arg_DIRECTORY AND NOT arg_FILES)
    message(FATAL_ERROR "pralo_add_tests: give DIRECTORY or FILES")
  endif()
  if(NOT arg_PATTERN)
    set(arg_PATTERN "*.asm")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 60)
  endif()
  if(NOT arg_SANDBOX_DIR)
    set(arg_SANDBOX_DIR "${CMAKE_CURRENT_BINARY_DIR}/pralo_sandboxes")
  endif()
  if(NOT arg_PRALO)
    if(TARGET pralo::pralo)
      set(arg_PRALO "$<TARGET_FILE:pralo::pralo>")
    elseif(TARGET pralo)
      set(arg_PRALO "$<TARGET_FILE:pralo>")
    else()
      find_program(PRALO_EXECUTABLE pralo REQUIRED)
      set(arg_PRALO "${PRALO_EXECUTABLE}")
    endif()
  endif()
  get_filename_component(rom "${arg_ROM}" ABSOLUTE)
  set(assembler "${arg_ASSEMBLER}")
  if(NOT assembler MATCHES "\\$<")
    get_filename_component(assembler "${assembler}" ABSOLUTE)
  endif()

  # Each file with the directory its test name is counted from.
  set(entries "")
  if(arg_DIRECTORY)
    get_filename_component(base "${arg_DIRECTORY}" ABSOLUTE)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${base}/${arg_PATTERN}")
    list(SORT found)
    foreach(file IN LISTS found)
      list(APPEND entries "${base}|${file}")
    endforeach()
  endif()
  foreach(file IN LISTS arg_FILES)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND entries "${CMAKE_CURRENT_SOURCE_DIR}|${file}")
  endforeach()

  # One setup test per call prepares all of its sandboxes.
  get_property(calls DIRECTORY PROPERTY _PRALO_CALLS)
  math(EXPR calls "${calls} + 1")
  set_property(DIRECTORY PROPERTY _PRALO_CALLS ${calls})
  set(fixture "${arg_NAME_PREFIX}pralo_sandboxes_${calls}")
  set(manifest "${arg_SANDBOX_DIR}/sandboxes_${calls}.txt")

  set(sandboxes "")
  set(names "")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 base)
    list(GET entry 1 file)
    file(RELATIVE_PATH relative "${base}" "${file}")
    string(REGEX REPLACE "\\.[^./]*$" "" relative "${relative}")
    set(name "${arg_NAME_PREFIX}${relative}")
    if(name IN_LIST names)
      message(FATAL_ERROR "pralo_add_tests: two test files give the test name '${name}'")
    endif()
    list(APPEND names "${name}")
    # Names that differ only in punctuation still get sandboxes of their own.
    string(MAKE_C_IDENTIFIER "${name}" dir)
    set(unique "${dir}")
    set(n 1)
    while("${arg_SANDBOX_DIR}/${unique}" IN_LIST sandboxes)
      math(EXPR n "${n} + 1")
      set(unique "${dir}_${n}")
    endwhile()
    set(sandbox "${arg_SANDBOX_DIR}/${unique}")
    list(APPEND sandboxes "${sandbox}")
    add_test(NAME "${name}" COMMAND "${arg_PRALO}" "${file}" "${rom}")
    set_tests_properties("${name}" PROPERTIES
      WORKING_DIRECTORY "${sandbox}/x/y"
      TIMEOUT "${arg_TIMEOUT}"
      FIXTURES_REQUIRED "${fixture}")
    if(arg_LABELS)
      set_tests_properties("${name}" PROPERTIES LABELS "${arg_LABELS}")
    endif()
  endforeach()
  if(NOT names)
    message(WARNING "pralo_add_tests: no test files found")
    return()
  endif()

  string(REPLACE ";" "\n" lines "${sandboxes}")
  file(WRITE "${manifest}" "${lines}\n")
  add_test(NAME "${fixture}" COMMAND "${CMAKE_COMMAND}"
    "-DASSEMBLER=${assembler}" "-DMANIFEST=${manifest}"
    -P "${_PRALO_MODULE_DIR}/PraloSandboxes.cmake")
  set_tests_properties("${fixture}" PROPERTIES FIXTURES_SETUP "${fixture}")
  if(arg_LABELS)
    set_tests_properties("${fixture}" PROPERTIES LABELS "${arg_LABELS}")
  endif()
endfunction()
