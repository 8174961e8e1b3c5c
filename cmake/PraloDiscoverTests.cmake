# Lists the test files of a pralo_add_tests call and adds one test per file
# (or per batch of files) at ctest time, each a run of pralo-suite; runs the
# update target through pralo-suite --update. PraloTests.cmake, which
# documents the whole, writes each call's parameters for it. It is used
# three ways:
#  - included by PraloTests.cmake at configure time, for the checks;
#  - included by ctest through each call's test include file: every ctest run
#    lists DIRECTORY anew;
#  - run as a script by an update target:
#      cmake -P PraloDiscoverTests.cmake -- update PARAMS GENERATED_PARAMS
# Sandboxes, time limits and what a test prints are pralo-suite's.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20)

set(_PRALO_DISCOVERY_FILE "${CMAKE_CURRENT_LIST_FILE}")

# A call's parameters, each the variable _pralo_<name>: the plain ones,
# written once at configure (with _pralo_nfiles and _pralo_file_<n>, the
# FILES entries), and those that may hold generator expressions, written
# for each configuration: the commands of a test and of the update, and
# PROPERTIES.
set(_PRALO_PARAMETERS directory pattern nfiles source_dir prefix timeout batch labels test_list)
set(_PRALO_GENERATED_PARAMETERS command update_command properties)

# The file that makes a folder one of pralo-suite's sandbox roots, which
# holds no test.
set(_PRALO_SANDBOX_MARKER ".pralo-sandboxes")

# Characters a file name may hold but a test name may not: control
# characters would break CTest's line-based logs and the JUnit report.
string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24
  25 26 27 28 29 30 31 127 _PRALO_CONTROL)

# A glob's result is a string of paths joined by ";", in which a path's own
# ";", "[", "]" and "\" would split or merge list elements. They are coded
# as "/./X/", which no globbed path can hold, and each path is decoded alone.
function(_pralo_encode out text)
  string(REPLACE "\\" "/./B/" text "${text}")
  string(REPLACE "[" "/./L/" text "${text}")
  string(REPLACE "]" "/./R/" text "${text}")
  string(REPLACE ";" "/./S/" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# PATH as a glob that matches itself: "[", "*" and "?" in a directory name
# would be taken for wildcards.
function(_pralo_glob_escape out path)
  string(REPLACE "[" "[[]" path "${path}")
  string(REPLACE "*" "[*]" path "${path}")
  string(REPLACE "?" "[?]" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# VALUE as one element of a list, whatever ";" it holds.
function(_pralo_list_item out value)
  string(REPLACE ";" "\\;" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Writes VALUE as a bracket argument that holds it exactly.
function(_pralo_bracket out value)
  set(eq "=")
  while(value MATCHES "]${eq}]")
    string(APPEND eq "=")
  endwhile()
  set(${out} "[${eq}[${value}]${eq}]" PARENT_SCOPE)
endfunction()

# Reads a value written by _pralo_encode back.
macro(_pralo_decode var)
  string(REPLACE "/./S/" ";" ${var} "${${var}}")
  string(REPLACE "/./R/" "]" ${var} "${${var}}")
  string(REPLACE "/./L/" "[" ${var} "${${var}}")
  string(REPLACE "/./B/" "\\" ${var} "${${var}}")
endmacro()

# TEXT with every character that a regular expression reads specially
# escaped.
function(_pralo_regex_escape out text)
  string(REGEX REPLACE "([][+.*?()^$|\\\\{}])" "\\\\\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Adds the test file _pralo_file to the enumeration in the caller's scope,
# with its test name: _pralo_relative without the last extension,
# NAME_PREFIX first. (A macro reads no arguments: it would take their
# backslashes for escapes.)
macro(_pralo_add_entry)
  string(REGEX REPLACE "([^/])\\.[^./]*$" "\\1" _pralo_name "${_pralo_relative}")
  string(REGEX REPLACE "[${_PRALO_CONTROL}]" "_" _pralo_name "${_pralo_prefix}${_pralo_name}")
  string(SHA1 _pralo_id "${_pralo_name}")
  if(DEFINED _pralo_seen_${_pralo_id})
    set(_pralo_error "pralo_add_tests: the test files '${_pralo_seen_${_pralo_id}}' and '${_pralo_file}' both give the test name '${_pralo_name}'")
  endif()
  set(_pralo_seen_${_pralo_id} "${_pralo_file}")
  math(EXPR _pralo_count "${_pralo_count} + 1")
  set(_pralo_t${_pralo_count}_name "${_pralo_name}")
  set(_pralo_t${_pralo_count}_file "${_pralo_file}")
  set(_pralo_t${_pralo_count}_id "${_pralo_id}")
endmacro()

# Lists the call's test files as they are on disk now: _pralo_count, and for
# each i in 1..count _pralo_t<i>_name, _file and _id (the name's hash);
# _pralo_dangling, the dangling links skipped (coded as by _pralo_encode).
# Sets _pralo_error instead when something is wrong. A macro, so that its
# results land in the calling function without copying; so are its steps.
macro(_pralo_enumerate)
  set(_pralo_count 0)
  set(_pralo_error "")
  set(_pralo_dangling "")
  _pralo_check_files_named_once()
  if(NOT _pralo_error AND NOT "${_pralo_directory}" STREQUAL "")
    _pralo_add_directory()
  endif()
  if(NOT _pralo_error AND _pralo_nfiles GREATER 0)
    _pralo_add_files()
  endif()
endmacro()

# A file named twice would run twice, as two tests: FILES entries are known
# by their paths' hashes, _pralo_listed_<hash>.
macro(_pralo_check_files_named_once)
  set(_pralo_i 1)
  while(_pralo_i LESS_EQUAL _pralo_nfiles)
    string(SHA1 _pralo_at "${_pralo_file_${_pralo_i}}")
    if(DEFINED _pralo_listed_${_pralo_at})
      set(_pralo_error "pralo_add_tests: the test file '${_pralo_file_${_pralo_i}}' is named twice in FILES")
    endif()
    set(_pralo_listed_${_pralo_at} 1)
    math(EXPR _pralo_i "${_pralo_i} + 1")
  endwhile()
endmacro()

# Adds the test files found below DIRECTORY; there must be one.
macro(_pralo_add_directory)
  if(NOT IS_DIRECTORY "${_pralo_directory}")
    set(_pralo_error "pralo_add_tests: DIRECTORY '${_pralo_directory}' does not exist")
  else()
    _pralo_glob_directory()
    _pralo_add_found()
    if(_pralo_count EQUAL 0 AND NOT _pralo_error)
      set(_pralo_error "pralo_add_tests: DIRECTORY '${_pralo_directory}' holds no file matching PATTERN '${_pralo_pattern}'")
    endif()
  endif()
endmacro()

# _pralo_found: the paths below DIRECTORY that match PATTERN, sorted, each
# coded by _pralo_encode, but for those in sandbox roots.
macro(_pralo_glob_directory)
  _pralo_glob_escape(_pralo_glob "${_pralo_directory}")
  file(GLOB_RECURSE _pralo_found LIST_DIRECTORIES false "${_pralo_glob}/${_pralo_pattern}")
  _pralo_encode(_pralo_found "${_pralo_found}")
  _pralo_encode(_pralo_base "${_pralo_directory}/")
  string(REPLACE "/./S/${_pralo_base}" ";${_pralo_base}" _pralo_found "${_pralo_found}")
  # pralo-suite's sandbox roots below DIRECTORY (a build tree inside it,
  # a SANDBOX_DIR there), of any call, hold no test: the working files,
  # the output, the assembler's links.
  file(GLOB_RECURSE _pralo_roots LIST_DIRECTORIES false "${_pralo_glob}/${_PRALO_SANDBOX_MARKER}")
  string(LENGTH "${_PRALO_SANDBOX_MARKER}" _pralo_length)
  foreach(_pralo_root IN LISTS _pralo_roots)
    string(LENGTH "${_pralo_root}" _pralo_at)
    math(EXPR _pralo_at "${_pralo_at} - ${_pralo_length}")
    string(SUBSTRING "${_pralo_root}" 0 ${_pralo_at} _pralo_root)
    _pralo_encode(_pralo_root "${_pralo_root}")
    _pralo_regex_escape(_pralo_root "${_pralo_root}")
    list(FILTER _pralo_found EXCLUDE REGEX "^${_pralo_root}")
  endforeach()
  list(SORT _pralo_found)
endmacro()

# Adds each path of _pralo_found that is a test file, named after its path
# below DIRECTORY.
macro(_pralo_add_found)
  # Most trees hold no path with a coded character: then none is decoded.
  string(FIND "${_pralo_found}" "/./" _pralo_coded)
  string(LENGTH "${_pralo_directory}/" _pralo_length)
  foreach(_pralo_file IN LISTS _pralo_found)
    if(NOT _pralo_coded EQUAL -1)
      _pralo_decode(_pralo_file)
    endif()
    string(SUBSTRING "${_pralo_file}" ${_pralo_length} -1 _pralo_relative)
    # No test either: a file whose name starts with "." (an editor's
    # lock or backup file), or a dangling link, which globbing lists.
    if(_pralo_relative MATCHES "(^|/)\\.[^/]*$")
      continue()
    endif()
    if(NOT EXISTS "${_pralo_file}")
      _pralo_encode(_pralo_at "${_pralo_file}")
      list(APPEND _pralo_dangling "${_pralo_at}")
      continue()
    endif()
    if(_pralo_nfiles GREATER 0)
      string(SHA1 _pralo_at "${_pralo_file}")
      if(DEFINED _pralo_listed_${_pralo_at})
        set(_pralo_error "pralo_add_tests: the test file '${_pralo_file}' is named twice (in FILES and found by DIRECTORY)")
        break()
      endif()
    endif()
    _pralo_add_entry()
    if(_pralo_error)
      break()
    endif()
  endforeach()
endmacro()

# Adds the FILES entries, each named after its path below the source
# directory, else its file name.
macro(_pralo_add_files)
  string(LENGTH "${_pralo_source_dir}/" _pralo_length)
  foreach(_pralo_i RANGE 1 ${_pralo_nfiles})
    set(_pralo_file "${_pralo_file_${_pralo_i}}")
    string(FIND "${_pralo_file}" "${_pralo_source_dir}/" _pralo_at)
    if(_pralo_at EQUAL 0)
      string(SUBSTRING "${_pralo_file}" ${_pralo_length} -1 _pralo_relative)
    else()
      string(REGEX REPLACE "^.*/" "" _pralo_relative "${_pralo_file}")
    endif()
    _pralo_add_entry()
    if(_pralo_error)
      break()
    endif()
  endforeach()
endmacro()

# Reads a call's parameters, _pralo_params: the plain ones, then those with
# generator expressions evaluated for the configuration, _pralo_generated.
macro(_pralo_read_params)
  include("${_pralo_params}")
  if(NOT EXISTS "${_pralo_generated}")
    message(FATAL_ERROR "pralo_add_tests: '${_pralo_generated}' is missing; with a multi-configuration generator give ctest -C <config>")
  endif()
  include("${_pralo_generated}")
endmacro()

macro(_pralo_flush_names)
  if(NOT chunk STREQUAL "")
    if(names STREQUAL "")
      set(names "${chunk}")
    else()
      string(APPEND names ";${chunk}")
    endif()
  endif()
endmacro()

# Adds "name" to TEST_LIST's names. Every append copies the list, so names
# gather in chunks of 100 first: linear time, not quadratic.
macro(_pralo_collect_name)
  if(_pralo_test_list)
    string(REPLACE ";" "\\;" name "${name}")
    list(APPEND chunk "${name}")
    math(EXPR chunked "${chunked} + 1")
    if(chunked EQUAL 100)
      _pralo_flush_names()
      set(chunk "")
      set(chunked 0)
    endif()
  endif()
endmacro()

# ctest time: adds the tests of one pralo_add_tests call, each a run of
# pralo-suite on its files; its exit status is the verdict.
function(_pralo_discover _pralo_params _pralo_generated)
  _pralo_read_params()
  _pralo_enumerate()
  if(_pralo_error)
    message(FATAL_ERROR "${_pralo_error}")
  endif()
  foreach(i RANGE 1 ${_pralo_count})
    if(DEFINED _pralo_name_${_pralo_t${i}_id})
      message(FATAL_ERROR "pralo_add_tests: two calls in one directory give the test name '${_pralo_t${i}_name}'")
    endif()
    set(_pralo_name_${_pralo_t${i}_id} 1 PARENT_SCOPE)
  endforeach()
  # The module's properties, then PROPERTIES, which may set the same ones.
  set(properties "")
  if(_pralo_labels)
    string(REPLACE ";" "\\;" labels "${_pralo_labels}")
    list(APPEND properties LABELS "${labels}")
  endif()
  set(names "")
  set(chunk "")
  set(chunked 0)
  if(_pralo_batch EQUAL 1)
    # pralo-suite keeps each file's time limit; a test with properties of
    # its own costs CTest a search of all tests (set_tests_properties), so
    # a test has none unless the call asks for some.
    foreach(i RANGE 1 ${_pralo_count})
      set(name "${_pralo_t${i}_name}")
      add_test("${name}" ${_pralo_command} "${_pralo_t${i}_file}")
      if(properties OR _pralo_properties)
        set_tests_properties("${name}" PROPERTIES ${properties} ${_pralo_properties})
      endif()
      _pralo_collect_name()
    endforeach()
  else()
    # A batch runs its files one after another, each with its own limit:
    # CTest's limit for the batch is their sum, and two seconds each (the
    # whole seconds of each, which the margin covers: math is in whole
    # numbers).
    if(_pralo_timeout GREATER 0)
      string(REGEX MATCH "^[0-9]+" limit "${_pralo_timeout}")
      math(EXPR limit "(${limit} + 2) * ${_pralo_batch}")
      list(PREPEND properties TIMEOUT ${limit})
    endif()
    set(first 1)
    while(first LESS_EQUAL _pralo_count)
      math(EXPR last "${first} + ${_pralo_batch} - 1")
      if(last GREATER _pralo_count)
        set(last ${_pralo_count})
      endif()
      set(name "${_pralo_t${first}_name}")
      if(last GREATER first)
        set(name "${name}..${_pralo_t${last}_name}")
      endif()
      # The files' paths as bracket arguments: a CMake list would split or
      # merge those that hold ";", "[" or "]".
      _pralo_bracket(code "${name}")
      set(code "add_test(${code} \${_pralo_command}")
      foreach(i RANGE ${first} ${last})
        _pralo_bracket(file "${_pralo_t${i}_file}")
        string(APPEND code "\n  ${file}")
      endforeach()
      cmake_language(EVAL CODE "${code})")
      if(properties OR _pralo_properties)
        set_tests_properties("${name}" PROPERTIES ${properties} ${_pralo_properties})
      endif()
      _pralo_collect_name()
      math(EXPR first "${last} + 1")
    endwhile()
  endif()
  if(_pralo_test_list)
    _pralo_flush_names()
    set(${_pralo_test_list} "${names}" PARENT_SCOPE)
  endif()
endfunction()

# An update target's run: pralo-suite --update over the call's files as
# found now, which prints each updated file, each failure and the counts.
# The environment variable PRALO_UPDATE_REGEX, when set and not empty,
# limits it to the tests whose names match it, as ctest -R does. The files
# go to pralo-suite in groups of command lines well within Windows' limit
# of 32,767 characters; the target fails if any group had a failure.
function(_pralo_update _pralo_params _pralo_generated)
  _pralo_read_params()
  _pralo_enumerate()
  if(_pralo_error)
    message(FATAL_ERROR "${_pralo_error}")
  endif()
  set(regex "$ENV{PRALO_UPDATE_REGEX}")
  set(groups "")
  set(code "")
  set(chosen 0)
  foreach(i RANGE 1 ${_pralo_count})
    if(NOT regex STREQUAL "" AND NOT _pralo_t${i}_name MATCHES "${regex}")
      continue()
    endif()
    math(EXPR chosen "${chosen} + 1")
    _pralo_bracket(file "${_pralo_t${i}_file}")
    string(APPEND code "\n  ${file}")
    string(LENGTH "${code}" length)
    if(length GREATER 24000)
      list(APPEND groups "${code}")
      set(code "")
    endif()
  endforeach()
  if(chosen EQUAL 0)
    message(FATAL_ERROR "pralo-update: no test name matches PRALO_UPDATE_REGEX '${regex}'")
  endif()
  if(NOT code STREQUAL "")
    list(APPEND groups "${code}")
  endif()
  set(failed FALSE)
  foreach(files IN LISTS groups)
    cmake_language(EVAL CODE "execute_process(COMMAND \${_pralo_update_command} ${files}
      RESULT_VARIABLE status)")
    if(NOT status STREQUAL "0")
      set(failed TRUE)
    endif()
  endforeach()
  if(failed)
    message(FATAL_ERROR "pralo-update: not every test file could be updated (see above)")
  endif()
endfunction()

cmake_policy(POP)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(_pralo_i 0)
  while(_pralo_i LESS CMAKE_ARGC AND NOT CMAKE_ARGV${_pralo_i} STREQUAL "--")
    math(EXPR _pralo_i "${_pralo_i} + 1")
  endwhile()
  math(EXPR _pralo_mode "${_pralo_i} + 1")
  math(EXPR _pralo_i "${_pralo_i} + 2")
  math(EXPR _pralo_j "${_pralo_i} + 1")
  if(CMAKE_ARGV${_pralo_mode} STREQUAL "update")
    _pralo_update("${CMAKE_ARGV${_pralo_i}}" "${CMAKE_ARGV${_pralo_j}}")
  else()
    message(FATAL_ERROR "usage: cmake -P PraloDiscoverTests.cmake -- update PARAMS GENERATED_PARAMS")
  endif()
endif()
