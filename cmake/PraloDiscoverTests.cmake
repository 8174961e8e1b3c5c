# Lists the test files of a pralo_add_tests call and adds their tests at
# ctest time; PraloTests.cmake, which documents the whole, writes each
# call's parameters for it. It is used three ways:
#  - included by PraloTests.cmake at configure time, for the checks;
#  - included by ctest through each call's test include file: every ctest run
#    lists DIRECTORY anew and adds one test per file (or per batch of files);
#  - run as a script by each test and by an update target:
#      cmake -P PraloDiscoverTests.cmake -- run ASSEMBLER ROM TIMEOUT N CMD... (SANDBOX FILE)...
#      cmake -P PraloDiscoverTests.cmake -- update PARAMS GENERATED_PARAMS
# Every sandbox is made when its test runs, never before: ROOT/velk links to
# the assembler, ROOT/x/y/temp is emptied, the runner runs in ROOT/x/y.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20)

set(_PRALO_DISCOVERY_FILE "${CMAKE_CURRENT_LIST_FILE}")

# A call's parameters, each the variable _pralo_<name>: the plain ones,
# written once at configure (with _pralo_nfiles and _pralo_file_<n>, the
# FILES entries), and those that may hold generator expressions, written
# for each configuration.
set(_PRALO_PARAMETERS directory pattern nfiles source_dir prefix key sandbox_dir timeout batch
  labels test_list cmake)
set(_PRALO_GENERATED_PARAMETERS rom assembler command update_command properties)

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

# Adds the test file _pralo_file to the enumeration in the caller's scope:
# its test name (_pralo_relative without the last extension, NAME_PREFIX
# first) and its sandbox, readable and unique in the build tree. (A macro
# reads no arguments: it would take their backslashes for escapes.)
macro(_pralo_add_entry)
  set(_pralo_name "${_pralo_relative}")
  string(REGEX REPLACE "([^/])\\.[^./]*$" "\\1" _pralo_name "${_pralo_name}")
  string(REGEX REPLACE "[${_PRALO_CONTROL}]" "_" _pralo_name "${_pralo_prefix}${_pralo_name}")
  string(SHA1 _pralo_id "${_pralo_key}\n${_pralo_name}")
  if(DEFINED _pralo_seen_${_pralo_id})
    set(_pralo_error "pralo_add_tests: the test files '${_pralo_seen_${_pralo_id}}' and '${_pralo_file}' both give the test name '${_pralo_name}'")
  endif()
  set(_pralo_seen_${_pralo_id} "${_pralo_file}")
  # What no file system of pralo's holds becomes "_"; the hash of the
  # build directory and the exact name tells apart what that merged.
  string(REGEX REPLACE "[/\\\\:*?\"<>|;${_PRALO_CONTROL}]" "_" _pralo_dir "${_pralo_name}")
  string(SUBSTRING "${_pralo_dir}" 0 200 _pralo_dir)
  string(SUBSTRING "${_pralo_id}" 0 8 _pralo_hash)
  math(EXPR _pralo_count "${_pralo_count} + 1")
  set(_pralo_t${_pralo_count}_name "${_pralo_name}")
  set(_pralo_t${_pralo_count}_file "${_pralo_file}")
  set(_pralo_t${_pralo_count}_leaf "${_pralo_dir}-${_pralo_hash}")
  set(_pralo_t${_pralo_count}_sandbox "${_pralo_sandbox_dir}/${_pralo_dir}-${_pralo_hash}")
  set(_pralo_t${_pralo_count}_id "${_pralo_id}")
endmacro()

# Lists the call's test files as they are on disk now: _pralo_count, and for
# each i in 1..count _pralo_t<i>_name, _file, _sandbox (SANDBOX_DIR/_leaf)
# and _id; _pralo_dangling, the dangling links skipped (coded as by
# _pralo_encode). Sets _pralo_error instead when something is wrong. A
# macro, so that its results land in the calling function without copying.
macro(_pralo_enumerate)
  set(_pralo_count 0)
  set(_pralo_error "")
  set(_pralo_dangling "")
  # A file named twice would run twice, as two tests: FILES entries are
  # known by their paths' hashes.
  set(_pralo_i 1)
  while(_pralo_i LESS_EQUAL _pralo_nfiles)
    string(SHA1 _pralo_at "${_pralo_file_${_pralo_i}}")
    if(DEFINED _pralo_listed_${_pralo_at})
      set(_pralo_error "pralo_add_tests: the test file '${_pralo_file_${_pralo_i}}' is named twice in FILES")
    endif()
    set(_pralo_listed_${_pralo_at} 1)
    math(EXPR _pralo_i "${_pralo_i} + 1")
  endwhile()
  if(NOT _pralo_error AND NOT "${_pralo_directory}" STREQUAL "")
    if(NOT IS_DIRECTORY "${_pralo_directory}")
      set(_pralo_error "pralo_add_tests: DIRECTORY '${_pralo_directory}' does not exist")
    else()
      _pralo_glob_escape(_pralo_glob "${_pralo_directory}")
      file(GLOB_RECURSE _pralo_found LIST_DIRECTORIES false "${_pralo_glob}/${_pralo_pattern}")
      _pralo_encode(_pralo_found "${_pralo_found}")
      _pralo_encode(_pralo_base "${_pralo_directory}/")
      string(REPLACE "/./S/${_pralo_base}" ";${_pralo_base}" _pralo_found "${_pralo_found}")
      list(SORT _pralo_found)
      string(LENGTH "${_pralo_directory}/" _pralo_length)
      foreach(_pralo_file IN LISTS _pralo_found)
        _pralo_decode(_pralo_file)
        string(SUBSTRING "${_pralo_file}" ${_pralo_length} -1 _pralo_relative)
        # No test: a file whose name starts with "." (an editor's lock or
        # backup file), and a sandbox below DIRECTORY (a build tree inside
        # it, a SANDBOX_DIR there), of any call: <name>-<hash>/ and the
        # runner's working files, its output or the assembler's link.
        if(_pralo_relative MATCHES "(^|/)(\\.[^/]*|[^/]*-[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]/(x/y/temp/.*|output\\.txt|velk|velk\\.exe))$")
          continue()
        endif()
        # Nor a dangling link, which globbing lists.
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
      if(_pralo_count EQUAL 0 AND NOT _pralo_error)
        set(_pralo_error "pralo_add_tests: DIRECTORY '${_pralo_directory}' holds no file matching PATTERN '${_pralo_pattern}'")
      endif()
    endif()
  endif()
  if(NOT _pralo_error AND _pralo_nfiles GREATER 0)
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
  endif()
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

# ctest time: adds the tests of one pralo_add_tests call.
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
  list(LENGTH _pralo_command ncommand)
  set(command "")
  foreach(item "${_pralo_cmake}" -P "${_PRALO_DISCOVERY_FILE}" -- run "${_pralo_assembler}" "${_pralo_rom}")
    _pralo_list_item(item "${item}")
    list(APPEND command "${item}")
  endforeach()
  set(properties FAIL_REGULAR_EXPRESSION ".")
  if(_pralo_labels)
    string(REPLACE ";" "\\;" labels "${_pralo_labels}")
    list(APPEND properties LABELS "${labels}")
  endif()
  set(names "")
  set(chunk "")
  set(chunked 0)
  if(_pralo_batch EQUAL 1)
    foreach(i RANGE 1 ${_pralo_count})
      set(name "${_pralo_t${i}_name}")
      add_test("${name}" ${command} 0 ${ncommand} ${_pralo_command}
        "${_pralo_t${i}_sandbox}" "${_pralo_t${i}_file}")
      set_tests_properties("${name}" PROPERTIES TIMEOUT "${_pralo_timeout}" ${properties}
        ENVIRONMENT "PRALO_SANDBOX=${_pralo_t${i}_sandbox}" ${_pralo_properties})
      _pralo_collect_name()
    endforeach()
  else()
    # A batch has a time limit per file; the test's own limit is their sum.
    string(REGEX MATCH "^[0-9]+" limit "${_pralo_timeout}")
    if(NOT limit STREQUAL _pralo_timeout)
      math(EXPR limit "${limit} + 1")
    endif()
    math(EXPR limit "${limit} * ${_pralo_batch}")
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
      set(code "add_test(${code} \${command} ${_pralo_timeout} ${ncommand} \${_pralo_command}")
      foreach(i RANGE ${first} ${last})
        _pralo_bracket(sandbox "${_pralo_t${i}_sandbox}")
        _pralo_bracket(file "${_pralo_t${i}_file}")
        string(APPEND code "\n  ${sandbox} ${file}")
      endforeach()
      cmake_language(EVAL CODE "${code})")
      set_tests_properties("${name}" PROPERTIES TIMEOUT ${limit} ${properties}
        ENVIRONMENT "PRALO_SANDBOX_DIR=${_pralo_sandbox_dir}" ${_pralo_properties})
      _pralo_collect_name()
      math(EXPR first "${last} + 1")
    endwhile()
  endif()
  if(_pralo_test_list)
    _pralo_flush_names()
    set(${_pralo_test_list} "${names}" PARENT_SCOPE)
  endif()
endfunction()

# Lays out one sandbox: the assembler two levels above ROOT/x/y, and
# ROOT/x/y/temp with no file of an earlier run but the three working files,
# which the runner rewrites in place before it uses them (deleting and
# making anew a 512 KiB image costs more than a typical test). So no marker
# of an earlier failure stays.
function(_pralo_prepare sandbox assembler)
  # The command processor finds "..\..\velk" as velk.exe on Windows.
  set(link "velk")
  if(assembler MATCHES "\\.[eE][xX][eE]$")
    set(link "velk.exe")
  endif()
  set(temp "${sandbox}/x/y/temp")
  if(IS_DIRECTORY "${temp}")
    _pralo_glob_escape(glob "${temp}")
    file(GLOB old LIST_DIRECTORIES true "${glob}/*")
    if(NOT old STREQUAL "")
      _pralo_encode(old "${old}")
      _pralo_encode(base "${temp}/")
      string(REPLACE "/./S/${base}" ";${base}" old "${old}")
      foreach(path IN LISTS old)
        _pralo_decode(path)
        if(NOT path MATCHES "/temp/(a\\.azm|a\\.sfc|err\\.log)$")
          file(REMOVE_RECURSE "${path}")
        endif()
      endforeach()
    endif()
  else()
    file(MAKE_DIRECTORY "${temp}")
  endif()
  if(IS_SYMLINK "${sandbox}/${link}")
    file(READ_SYMLINK "${sandbox}/${link}" current)
    if(current STREQUAL assembler)
      return()
    endif()
  endif()
  file(REMOVE "${sandbox}/velk" "${sandbox}/velk.exe")
  file(CREATE_LINK "${assembler}" "${sandbox}/${link}" SYMBOLIC COPY_ON_ERROR)
endfunction()

# A test's run: each file in its own sandbox, one after another, every one
# even after a failure. The runner's findings are kept in ROOT/output.txt
# and copied to the test's output as they are. A passing file prints
# nothing, so any output fails the test (FAIL_REGULAR_EXPRESSION "."):
# a script cannot end with a failing exit status without CMake's own
# error text.
function(_pralo_run first)
  set(assembler "${CMAKE_ARGV${first}}")
  math(EXPR i "${first} + 1")
  set(rom "${CMAKE_ARGV${i}}")
  math(EXPR i "${i} + 1")
  set(timeout "${CMAKE_ARGV${i}}")
  math(EXPR i "${i} + 1")
  set(n "${CMAKE_ARGV${i}}")
  set(command "")
  foreach(k RANGE 1 ${n})
    math(EXPR i "${i} + 1")
    _pralo_list_item(item "${CMAKE_ARGV${i}}")
    list(APPEND command "${item}")
  endforeach()
  set(limit "")
  if(timeout GREATER 0)
    set(limit TIMEOUT ${timeout})
  endif()
  set(files 0)
  set(failed 0)
  math(EXPR i "${i} + 1")
  while(i LESS CMAKE_ARGC)
    set(sandbox "${CMAKE_ARGV${i}}")
    math(EXPR i "${i} + 1")
    set(file "${CMAKE_ARGV${i}}")
    math(EXPR i "${i} + 1")
    math(EXPR files "${files} + 1")
    _pralo_prepare("${sandbox}" "${assembler}")
    execute_process(COMMAND ${command} "${file}" "${rom}" ${limit}
      WORKING_DIRECTORY "${sandbox}/x/y"
      OUTPUT_FILE "${sandbox}/output.txt" ERROR_FILE "${sandbox}/output.txt"
      RESULT_VARIABLE status)
    file(SIZE "${sandbox}/output.txt" size)
    if(size GREATER 0)
      execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${sandbox}/output.txt")
    endif()
    if(NOT status STREQUAL "0")
      if(status MATCHES "timeout")
        message("${file}: no verdict within ${timeout} s")
      elseif(NOT status STREQUAL "1")
        message("${file}: pralo ended with '${status}'")
      elseif(size EQUAL 0)
        message("${file}: pralo failed without a finding")
      endif()
      math(EXPR failed "${failed} + 1")
    elseif(size GREATER 0)
      math(EXPR failed "${failed} + 1")
    endif()
  endwhile()
  if(failed GREATER 0 AND files GREATER 1)
    message("pralo: ${failed} of ${files} files failed")
  endif()
endfunction()

# An update target's run: pralo-update over every file of the call, each in
# a sandbox laid out as its test's (under SANDBOX_DIR/update, apart from the
# tests' working files), then a summary. Fails if any file failed. The
# environment variable PRALO_UPDATE_REGEX, when set and not empty, limits it
# to the tests whose names match it, as ctest -R does.
function(_pralo_update _pralo_params _pralo_generated)
  _pralo_read_params()
  _pralo_enumerate()
  if(_pralo_error)
    message(FATAL_ERROR "${_pralo_error}")
  endif()
  set(regex "$ENV{PRALO_UPDATE_REGEX}")
  set(chosen 0)
  # Each file has the time limit of its test, so a hanging assembler fails
  # its file instead of hanging the build.
  set(limit "")
  if(_pralo_timeout GREATER 0)
    set(limit TIMEOUT ${_pralo_timeout})
  endif()
  set(updated 0)
  set(unchanged 0)
  set(failed 0)
  foreach(i RANGE 1 ${_pralo_count})
    if(NOT regex STREQUAL "" AND NOT _pralo_t${i}_name MATCHES "${regex}")
      continue()
    endif()
    math(EXPR chosen "${chosen} + 1")
    set(file "${_pralo_t${i}_file}")
    set(sandbox "${_pralo_sandbox_dir}/update/${_pralo_t${i}_leaf}")
    _pralo_prepare("${sandbox}" "${_pralo_assembler}")
    execute_process(COMMAND ${_pralo_update_command} "${file}" "${_pralo_rom}" ${limit}
      WORKING_DIRECTORY "${sandbox}/x/y"
      OUTPUT_VARIABLE out RESULT_VARIABLE status)
    if(status STREQUAL "0" AND out STREQUAL "")
      math(EXPR unchanged "${unchanged} + 1")
      continue()
    endif()
    string(REGEX REPLACE "\n$" "" shown "${out}")
    if(status STREQUAL "0")
      string(FIND "${shown}" "\n" newline)
      string(LENGTH "${file}: updated (" length)
      string(SUBSTRING "${shown}" 0 ${length} head)
      string(SUBSTRING "${shown}" ${length} -1 tail)
      if(newline EQUAL -1 AND head STREQUAL "${file}: updated ("
          AND tail MATCHES "^[0-9]+ bytes on [0-9]+ lines\\)$")
        message("${shown}")
        math(EXPR updated "${updated} + 1")
        continue()
      endif()
      message("${file}: pralo-update printed what it should not:\n${shown}")
    elseif(status STREQUAL "1")
      message("${shown}")
    else()
      if(NOT shown STREQUAL "")
        message("${shown}")
      endif()
      if(status MATCHES "timeout")
        message("${file}: no verdict within ${_pralo_timeout} s")
      else()
        message("${file}: pralo-update ended with '${status}'")
      endif()
    endif()
    math(EXPR failed "${failed} + 1")
  endforeach()
  if(chosen EQUAL 0)
    message(FATAL_ERROR "pralo-update: no test name matches PRALO_UPDATE_REGEX '${regex}'")
  endif()
  message("pralo-update: ${updated} updated, ${unchanged} unchanged, ${failed} failed")
  if(failed GREATER 0)
    message(FATAL_ERROR "pralo-update: ${failed} of ${chosen} test files could not be updated")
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
  if(CMAKE_ARGV${_pralo_mode} STREQUAL "run")
    _pralo_run(${_pralo_i})
  elseif(CMAKE_ARGV${_pralo_mode} STREQUAL "update")
    math(EXPR _pralo_j "${_pralo_i} + 1")
    _pralo_update("${CMAKE_ARGV${_pralo_i}}" "${CMAKE_ARGV${_pralo_j}}")
  else()
    message(FATAL_ERROR "usage: cmake -P PraloDiscoverTests.cmake -- run|update ...")
  endif()
endif()
