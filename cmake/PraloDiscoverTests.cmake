# Lists the test files of a pralo_add_tests call and adds one test per file
# (or per batch of files) at ctest time, each a run of pralo-suite; runs the
# update target through pralo-suite --update. PraloTests.cmake, which
# documents the whole, writes each call's parameters for it. It is used
# three ways:
#  - included by PraloTests.cmake at configure time, for the checks and the
#    first listing;
#  - included by ctest through each call's test include file, which adds the
#    tests of the last listing while no folder below DIRECTORY has changed
#    since, and lists DIRECTORY anew otherwise;
#  - run as a script by an update target, over the calls that share it:
#      cmake -P PraloDiscoverTests.cmake -- update CALLS CONFIG
# Sandboxes, time limits and what a test prints are pralo-suite's.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20)

set(_PRALO_DISCOVERY_FILE "${CMAKE_CURRENT_LIST_FILE}")

# A call's parameters, each the variable _pralo_<name>: the plain ones,
# written once at configure (with _pralo_nfiles and _pralo_file_<n>, the
# FILES entries), and those that may hold generator expressions, written
# for each configuration: the commands of a test and of the update, and
# PROPERTIES.
set(_PRALO_PARAMETERS directory pattern nfiles source_dir prefix timeout batch labels test_list
  folder_labels has_properties)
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
  # With LABELS_FROM_FOLDERS: the folders of the path the name is made of.
  if(_pralo_folder_labels)
    string(FIND "${_pralo_relative}" "/" _pralo_at REVERSE)
    if(_pralo_at EQUAL -1)
      set(_pralo_t${_pralo_count}_folder "")
    else()
      string(SUBSTRING "${_pralo_relative}" 0 ${_pralo_at} _pralo_at)
      string(REGEX REPLACE "[${_PRALO_CONTROL}]" "_" _pralo_t${_pralo_count}_folder "${_pralo_at}")
    endif()
  endif()
endmacro()

# Lists the call's test files as they are on disk now: _pralo_count, and for
# each i in 1..count _pralo_t<i>_name, _file, _id (the name's hash) and,
# with LABELS_FROM_FOLDERS, _folder; _pralo_dangling, the dangling links
# skipped. What the listing depends on, for the next one to know whether
# anything changed: _pralo_listing_at (the second it started), the folders
# _pralo_folders, the paths that must still exist, _pralo_present (links
# that are test files, sandbox roots' marks), and those that must still not,
# _pralo_dangling. Each path is coded as by _pralo_encode. Sets _pralo_error
# instead when something is wrong. A macro, so that its results land in the
# calling function without copying; so are its steps.
macro(_pralo_enumerate)
  string(TIMESTAMP _pralo_listing_at "%s" UTC)
  set(_pralo_count 0)
  set(_pralo_error "")
  set(_pralo_dangling "")
  set(_pralo_folders "")
  set(_pralo_present "")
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
    _pralo_encode(_pralo_folders "${_pralo_directory}")
    _pralo_glob_directory()
    _pralo_add_found()
    if(_pralo_count EQUAL 0 AND NOT _pralo_error)
      set(_pralo_error "pralo_add_tests: DIRECTORY '${_pralo_directory}' holds no file matching PATTERN '${_pralo_pattern}'")
    endif()
  endif()
endmacro()

# _pralo_found: the paths below DIRECTORY that match PATTERN and the
# folders below it, sorted, each coded by _pralo_encode, but for those in
# sandbox roots and in the folder of the call's own files (which ctest
# rewrites: a build tree inside DIRECTORY).
macro(_pralo_glob_directory)
  _pralo_glob_escape(_pralo_glob "${_pralo_directory}")
  file(GLOB_RECURSE _pralo_found LIST_DIRECTORIES true "${_pralo_glob}/${_pralo_pattern}")
  _pralo_encode(_pralo_found "${_pralo_found}")
  _pralo_encode(_pralo_base "${_pralo_directory}/")
  string(REPLACE "/./S/${_pralo_base}" ";${_pralo_base}" _pralo_found "${_pralo_found}")
  # pralo-suite's sandbox roots below DIRECTORY (a build tree inside it,
  # a SANDBOX_DIR there), of any call, hold no test: the working files,
  # the output, the assembler's links.
  file(GLOB_RECURSE _pralo_roots LIST_DIRECTORIES false "${_pralo_glob}/${_PRALO_SANDBOX_MARKER}")
  _pralo_encode(_pralo_roots "${_pralo_roots}")
  string(REPLACE "/./S/${_pralo_base}" ";${_pralo_base}" _pralo_roots "${_pralo_roots}")
  string(LENGTH "/${_PRALO_SANDBOX_MARKER}" _pralo_length)
  foreach(_pralo_root IN LISTS _pralo_roots)
    list(APPEND _pralo_present "${_pralo_root}")
    string(LENGTH "${_pralo_root}" _pralo_at)
    math(EXPR _pralo_at "${_pralo_at} - ${_pralo_length}")
    string(SUBSTRING "${_pralo_root}" 0 ${_pralo_at} _pralo_root)
    _pralo_exclude_folder()
  endforeach()
  get_filename_component(_pralo_root "${_pralo_params}" DIRECTORY)
  _pralo_encode(_pralo_root "${_pralo_root}")
  _pralo_exclude_folder()
  list(SORT _pralo_found)
endmacro()

# Takes the folder _pralo_root (coded) and all below it out of _pralo_found.
macro(_pralo_exclude_folder)
  _pralo_regex_escape(_pralo_root "${_pralo_root}")
  list(FILTER _pralo_found EXCLUDE REGEX "^${_pralo_root}(/|$)")
endmacro()

# Adds each path of _pralo_found that is a test file, named after its path
# below DIRECTORY, and each folder to _pralo_folders.
macro(_pralo_add_found)
  # Most trees hold no path with a coded character: then none is decoded.
  string(FIND "${_pralo_found}" "/./" _pralo_coded)
  string(LENGTH "${_pralo_directory}/" _pralo_length)
  foreach(_pralo_entry IN LISTS _pralo_found)
    set(_pralo_file "${_pralo_entry}")
    if(NOT _pralo_coded EQUAL -1)
      _pralo_decode(_pralo_file)
    endif()
    if(IS_DIRECTORY "${_pralo_file}")
      list(APPEND _pralo_folders "${_pralo_entry}")
      continue()
    endif()
    string(SUBSTRING "${_pralo_file}" ${_pralo_length} -1 _pralo_relative)
    # No test either: a file whose name starts with "." (an editor's
    # lock or backup file), or a dangling link, which globbing lists. A
    # link's target may come or go where no folder below DIRECTORY changes.
    if(_pralo_relative MATCHES "(^|/)\\.[^/]*$")
      continue()
    endif()
    if(IS_SYMLINK "${_pralo_file}")
      if(NOT EXISTS "${_pralo_file}")
        list(APPEND _pralo_dangling "${_pralo_entry}")
        continue()
      endif()
      list(APPEND _pralo_present "${_pralo_entry}")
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

# A call's listing, the script that adds the tests as _pralo_enumerate found
# them (call_<n>_tests.cmake beside the parameters), is made at configure
# and again by a ctest run that finds it out of date. Its key, _pralo_key:
# this file's hash and that of the call's plain parameters, which are all
# the listing is made from but the files on disk.
macro(_pralo_listing_key)
  file(SHA1 "${_PRALO_DISCOVERY_FILE}" _pralo_key)
  file(SHA1 "${_pralo_params}" _pralo_at)
  string(APPEND _pralo_key "-${_pralo_at}")
endmacro()

# Whether the listing just read still holds: OUT is TRUE if it has the key
# _pralo_key, DIRECTORY is the same folder, no folder below it (each of
# which changes when a file in it comes, goes or is renamed) changed in or
# after the second the listing started (file times are whole seconds), every
# path it saw still exists and every dangling link still dangles.
function(_pralo_check_listing out)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT _pralo_listing_key STREQUAL _pralo_key)
    return()
  endif()
  if(NOT _pralo_directory STREQUAL "")
    get_filename_component(real "${_pralo_directory}" REALPATH)
    if(NOT real STREQUAL _pralo_listing_real)
      return()
    endif()
  endif()
  string(FIND "${_pralo_listing_folders};${_pralo_listing_present};${_pralo_listing_dangling}" "/./" coded)
  foreach(folder IN LISTS _pralo_listing_folders)
    if(NOT coded EQUAL -1)
      _pralo_decode(folder)
    endif()
    file(TIMESTAMP "${folder}" time "%s" UTC)
    if(time STREQUAL "" OR NOT time LESS _pralo_listing_at)
      return()
    endif()
  endforeach()
  foreach(kind present dangling)
    foreach(path IN LISTS _pralo_listing_${kind})
      if(NOT coded EQUAL -1)
        _pralo_decode(path)
      endif()
      if(EXISTS "${path}" AND kind STREQUAL "dangling" OR NOT EXISTS "${path}" AND kind STREQUAL "present")
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

# Writes the tests _pralo_enumerate found as the listing LISTING: first what
# they were found from, which a ctest run checks before it adds them, then
# add_test and set_tests_properties for each, every value exact, then
# TEST_LIST's value; the names' hashes beside it (call_<n>_ids.cmake). Each
# is written beside and renamed into place, so that a ctest run at the same
# moment reads a whole one.
function(_pralo_write_listing listing)
  _pralo_listing_key()
  string(RANDOM LENGTH 12 out)
  set(out "${listing}.${out}")
  set(real "")
  if(NOT _pralo_directory STREQUAL "")
    get_filename_component(real "${_pralo_directory}" REALPATH)
  endif()
  set(key "${_pralo_key}")
  set(at "${_pralo_listing_at}")
  set(folders "${_pralo_folders}")
  set(present "${_pralo_present}")
  set(dangling "${_pralo_dangling}")
  set(text "# pralo_add_tests: the tests of ${_pralo_params}\n")
  foreach(name key at real folders present dangling)
    _pralo_bracket(value "${${name}}")
    string(APPEND text "set(_pralo_listing_${name} ${value})\n")
  endforeach()
  string(APPEND text "if(NOT _pralo_trusted)\n  _pralo_check_listing(_pralo_valid)\n"
    "  if(NOT _pralo_valid)\n    return()\n  endif()\nendif()\n")
  file(WRITE "${out}" "${text}")
  set(text "")
  set(ids "")
  set(names "")
  set(chunk_ids "")
  set(chunk_names "")
  set(chunked 0)
  set(last_folder "\n")
  set(props "")
  if(_pralo_batch EQUAL 1)
    _pralo_write_each()
  else()
    _pralo_write_batches()
  endif()
  _pralo_flush()
  if(_pralo_test_list)
    string(SUBSTRING "${names}" 1 -1 names)
    _pralo_bracket(names "${names}")
    file(APPEND "${out}" "set(_pralo_listing_names ${names})\n")
  endif()
  file(APPEND "${out}" "set(_pralo_listing_used TRUE)\n")
  # The names' hashes, which only the calls after this one read, and only
  # when a listing was made again (reading them costs as much as the tests).
  string(SUBSTRING "${ids}" 1 -1 ids)
  string(REGEX REPLACE "_tests\\.cmake$" "_ids.cmake" listing_ids "${listing}")
  file(WRITE "${out}.ids" "set(_pralo_listing_ids \"${ids}\")\n")
  file(RENAME "${out}.ids" "${listing_ids}")
  file(RENAME "${out}" "${listing}")
endfunction()

# VALUE as a bracket argument, quickly for the usual value without "]==]".
macro(_pralo_quick_bracket out value)
  string(FIND "${${value}}" "]==]" _pralo_at)
  if(_pralo_at EQUAL -1)
    set(${out} "[==[${${value}}]==]")
  else()
    _pralo_bracket(${out} "${${value}}")
  endif()
endmacro()

# The text of the tests written so far goes to the file every 100 files,
# the hashes and names to theirs: appending to a long value copies it.
macro(_pralo_flush)
  file(APPEND "${out}" "${text}")
  string(APPEND ids "${chunk_ids}")
  string(APPEND names "${chunk_names}")
  set(text "")
  set(chunk_ids "")
  set(chunk_names "")
  set(chunked 0)
endmacro()

# Counts the file i, with the test name "name", then flushes every 100.
macro(_pralo_count_file)
  string(APPEND chunk_ids ";${_pralo_t${i}_id}")
  math(EXPR chunked "${chunked} + 1")
  if(chunked EQUAL 100)
    _pralo_flush()
  endif()
endmacro()

# props: the module's own properties of a test of the folder of file i
# (LABELS, the call's and its folders'), worked out again only when the
# folder changes; the prefix "prefix", TIMEOUT for a batch, comes first.
macro(_pralo_folder_props)
  if(NOT _pralo_folder_labels)
    set(folder "")
  else()
    set(folder "${_pralo_t${i}_folder}")
  endif()
  if(NOT folder STREQUAL last_folder)
    set(last_folder "${folder}")
    set(labels "${_pralo_labels}")
    # instr, then instr/branches: each folder on the path, as a path.
    set(at 0)
    while(NOT folder STREQUAL "" AND at GREATER_EQUAL 0)
      string(SUBSTRING "${folder}/" ${at} -1 rest)
      string(FIND "${rest}" "/" length)
      math(EXPR at "${at} + ${length}")
      string(SUBSTRING "${folder}" 0 ${at} label)
      _pralo_list_item(label "${label}")
      list(APPEND labels "${label}")
      math(EXPR at "${at} + 1")
      string(LENGTH "${folder}" length)
      if(at GREATER length)
        set(at -1)
      endif()
    endwhile()
    set(props "${prefix}")
    if(NOT labels STREQUAL "")
      _pralo_bracket(labels "${labels}")
      string(APPEND props " LABELS ${labels}")
    endif()
    if(NOT props STREQUAL "" OR _pralo_has_properties)
      string(APPEND props " \${_pralo_properties}")
    endif()
  endif()
endmacro()

# One test per file. A test with properties costs CTest a search of all
# tests (set_tests_properties): a test has none unless the call gives some.
macro(_pralo_write_each)
  set(prefix "")
  _pralo_folder_props()
  # The steps inline, 100 files between flushes: the loop runs for every
  # file each time a listing is made.
  foreach(block RANGE 1 ${_pralo_count} 100)
    math(EXPR end "${block} + 99")
    if(end GREATER _pralo_count)
      set(end ${_pralo_count})
    endif()
    foreach(i RANGE ${block} ${end})
      set(name "${_pralo_t${i}_name}")
      set(file "${_pralo_t${i}_file}")
      string(FIND "${name}${file}" "]==]" at)
      if(at EQUAL -1)
        set(name "[==[${name}]==]")
        set(file "[==[${file}]==]")
      else()
        _pralo_bracket(name "${name}")
        _pralo_bracket(file "${file}")
      endif()
      string(APPEND text "add_test(${name} \${_pralo_command} ${file})\n")
      if(_pralo_folder_labels AND NOT _pralo_t${i}_folder STREQUAL last_folder)
        _pralo_folder_props()
      endif()
      if(NOT props STREQUAL "")
        string(APPEND text "set_tests_properties(${name} PROPERTIES${props})\n")
      endif()
      string(APPEND chunk_ids ";${_pralo_t${i}_id}")
      if(_pralo_test_list)
        string(REPLACE ";" "\\;" name "${_pralo_t${i}_name}")
        string(APPEND chunk_names ";${name}")
      endif()
    endforeach()
    _pralo_flush()
  endforeach()
endmacro()

# Batches of BATCH files; with LABELS_FROM_FOLDERS, of one folder's files
# only (no batch spans two), folder by folder in the order they first come.
# CTest's limit for a batch is the sum of its files' limits and two seconds
# each (the whole seconds of each, which the margin covers: math is in
# whole numbers).
macro(_pralo_write_batches)
  set(prefix "")
  if(_pralo_timeout GREATER 0)
    string(REGEX MATCH "^[0-9]+" limit "${_pralo_timeout}")
    math(EXPR limit "(${limit} + 2) * ${_pralo_batch}")
    set(prefix " TIMEOUT ${limit}")
  endif()
  _pralo_group_folders()
  foreach(group IN LISTS groups)
    set(batch "")
    foreach(run IN LISTS runs_${group})
      string(REPLACE "-" ";" run "${run}")
      foreach(i RANGE ${run})
        list(APPEND batch ${i})
        list(LENGTH batch n)
        if(n EQUAL _pralo_batch)
          _pralo_write_batch()
          set(batch "")
        endif()
      endforeach()
    endforeach()
    if(NOT batch STREQUAL "")
      _pralo_write_batch()
    endif()
  endforeach()
endmacro()

# groups: the keys of the groups a batch stays within, each with runs_<key>,
# its runs of files next to each other ("first-last"): without
# LABELS_FROM_FOLDERS one group of all files, else one for each folder (a
# folder's files need not be next to each other: a/x, a/y/z, a/z).
macro(_pralo_group_folders)
  if(NOT _pralo_folder_labels)
    set(groups all)
    set(runs_all "1-${_pralo_count}")
  else()
    set(groups "")
    set(first 1)
    foreach(i RANGE 1 ${_pralo_count})
      math(EXPR next "${i} + 1")
      if(i EQUAL _pralo_count OR NOT _pralo_t${i}_folder STREQUAL _pralo_t${next}_folder)
        string(SHA1 group "${_pralo_t${i}_folder}")
        if(NOT DEFINED runs_${group})
          list(APPEND groups ${group})
        endif()
        list(APPEND runs_${group} "${first}-${i}")
        set(first ${next})
      endif()
    endforeach()
  endif()
endmacro()

# One batch, the files numbered in "batch", named <first name>..<last name>.
# The files' paths are bracket arguments: a CMake list would split or merge
# those that hold ";", "[" or "]".
macro(_pralo_write_batch)
  list(GET batch 0 i)
  list(GET batch -1 last)
  set(name "${_pralo_t${i}_name}")
  if(NOT last EQUAL i)
    set(name "${name}..${_pralo_t${last}_name}")
  endif()
  _pralo_quick_bracket(quoted name)
  string(APPEND text "add_test(${quoted} \${_pralo_command}")
  _pralo_folder_props()
  foreach(i IN LISTS batch)
    _pralo_quick_bracket(file _pralo_t${i}_file)
    string(APPEND text "\n  ${file}")
    _pralo_count_file()
  endforeach()
  string(APPEND text ")\n")
  if(NOT props STREQUAL "")
    string(APPEND text "set_tests_properties(${quoted} PROPERTIES${props})\n")
  endif()
  string(REPLACE ";" "\\;" name "${name}")
  string(APPEND chunk_names ";${name}")
endmacro()

# ctest time: adds the tests of one pralo_add_tests call, each a run of
# pralo-suite on its files (its exit status is the verdict), from the last
# listing while it holds, else from a new one, which it writes.
function(_pralo_discover _pralo_params _pralo_generated)
  _pralo_read_params()
  string(REGEX REPLACE "\\.cmake$" "_tests.cmake" listing "${_pralo_params}")
  set(_pralo_listing_used FALSE)
  set(_pralo_trusted FALSE)
  if(EXISTS "${listing}")
    _pralo_listing_key()
    include("${listing}")
  endif()
  set(_pralo_count 0)
  set(_pralo_listing_used_before ${_pralo_listing_used})
  if(NOT _pralo_listing_used)
    _pralo_enumerate()
    if(_pralo_error)
      message(FATAL_ERROR "${_pralo_error}")
    endif()
    _pralo_write_listing("${listing}")
    set(_pralo_trusted TRUE)
    include("${listing}")
  endif()
  _pralo_check_calls_apart()
  if(_pralo_test_list)
    set(${_pralo_test_list} "${_pralo_listing_names}" PARENT_SCOPE)
  endif()
endfunction()

# No two calls in one directory give one test name; a file added after
# configure may give one. It can only when a listing was made again in this
# run, by this call or one before it in the directory, which then sets
# _pralo_relisted there: call k then reads the hashes of its names and those
# of calls 1 to k - 1. A clash removes their listings, so that the next run
# checks again.
macro(_pralo_check_calls_apart)
  if(NOT _pralo_listing_used_before)
    set(_pralo_relisted TRUE)
    set(_pralo_relisted TRUE PARENT_SCOPE)
  endif()
  string(REGEX MATCH "call_([0-9]+)\\.cmake$" k "${_pralo_params}")
  set(k "${CMAKE_MATCH_1}")
  if(_pralo_relisted AND k GREATER 1)
    string(REGEX REPLACE "[0-9]+\\.cmake$" "" stem "${_pralo_params}")
    set(seen "")
    math(EXPR last "${k} - 1")
    foreach(j RANGE 1 ${last})
      include("${stem}${j}_ids.cmake")
      string(APPEND seen ";${_pralo_listing_ids}")
    endforeach()
    include("${stem}${k}_ids.cmake")
    set(all "${seen};${_pralo_listing_ids}")
    list(LENGTH all before)
    list(REMOVE_DUPLICATES all)
    list(LENGTH all after)
    if(NOT before EQUAL after)
      _pralo_name_clash()
    endif()
  endif()
endmacro()

# Fails on the first name of this call that one before it gives too.
macro(_pralo_name_clash)
  foreach(j RANGE 1 ${k})
    file(REMOVE "${stem}${j}_tests.cmake")
  endforeach()
  if(_pralo_count EQUAL 0)
    _pralo_enumerate()
  endif()
  foreach(i RANGE 1 ${_pralo_count})
    list(FIND seen "${_pralo_t${i}_id}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "pralo_add_tests: two calls in one directory give the test name '${_pralo_t${i}_name}'")
    endif()
  endforeach()
endmacro()

# An update target's run: pralo-suite --update over the files of every call
# that shares it, as found now, which prints each updated file, each failure
# and the counts. CALLS, a script the calls' configure wrote, names each
# call by the stem of its parameters' files, _pralo_update_<k>; CONFIG is
# the configuration, or "generated" for a single-configuration generator.
# The environment variable PRALO_UPDATE_REGEX, when set and not empty,
# limits it to the tests whose names match it, as ctest -R does. A file
# that several calls run is updated once, by the first. The files go to
# pralo-suite in groups of command lines well within Windows' limit of
# 32,767 characters; the target fails if any group had a failure.
function(_pralo_update calls config)
  include("${calls}")
  set(regex "$ENV{PRALO_UPDATE_REGEX}")
  set(chosen 0)
  set(k 1)
  while(DEFINED _pralo_update_${k})
    _pralo_update_pick("${_pralo_update_${k}}.cmake" "${_pralo_update_${k}}_${config}.cmake")
    math(EXPR k "${k} + 1")
  endwhile()
  if(chosen EQUAL 0)
    message(FATAL_ERROR "pralo-update: no test name matches PRALO_UPDATE_REGEX '${regex}'")
  endif()
  set(failed FALSE)
  set(k 1)
  while(DEFINED _pralo_update_${k})
    set(g 1)
    while(DEFINED _pralo_run_${k}_${g})
      cmake_language(EVAL CODE "execute_process(COMMAND \${_pralo_run_${k}} ${_pralo_run_${k}_${g}}
        RESULT_VARIABLE status)")
      if(NOT status STREQUAL "0")
        set(failed TRUE)
      endif()
      math(EXPR g "${g} + 1")
    endwhile()
    math(EXPR k "${k} + 1")
  endwhile()
  if(failed)
    message(FATAL_ERROR "pralo-update: not every test file could be updated (see above)")
  endif()
endfunction()

# The files of call k that the update runs, found now: sets _pralo_run_<k>,
# the call's command, and _pralo_run_<k>_<g>, its groups of files (bracket
# arguments), adds their number to "chosen" and marks each file taken,
# _pralo_taken_<hash>, in the caller's scope. A function, so that no
# parameter of one call is left for the next.
function(_pralo_update_pick _pralo_params _pralo_generated)
  _pralo_read_params()
  _pralo_enumerate()
  if(_pralo_error)
    message(FATAL_ERROR "${_pralo_error}")
  endif()
  set(code "")
  set(g 1)
  foreach(i RANGE 1 ${_pralo_count})
    if(NOT regex STREQUAL "" AND NOT _pralo_t${i}_name MATCHES "${regex}")
      continue()
    endif()
    string(SHA1 taken "${_pralo_t${i}_file}")
    if(DEFINED _pralo_taken_${taken})
      continue()
    endif()
    set(_pralo_taken_${taken} 1)
    set(_pralo_taken_${taken} 1 PARENT_SCOPE)
    math(EXPR chosen "${chosen} + 1")
    _pralo_bracket(file "${_pralo_t${i}_file}")
    string(APPEND code "\n  ${file}")
    string(LENGTH "${code}" length)
    if(length GREATER 24000)
      set(_pralo_run_${k}_${g} "${code}" PARENT_SCOPE)
      math(EXPR g "${g} + 1")
      set(code "")
    endif()
  endforeach()
  if(NOT code STREQUAL "")
    set(_pralo_run_${k}_${g} "${code}" PARENT_SCOPE)
  endif()
  set(_pralo_run_${k} "${_pralo_update_command}" PARENT_SCOPE)
  set(chosen ${chosen} PARENT_SCOPE)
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
    message(FATAL_ERROR "usage: cmake -P PraloDiscoverTests.cmake -- update CALLS CONFIG")
  endif()
endif()
