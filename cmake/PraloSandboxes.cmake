# Prepares the sandboxes that pralo_add_tests listed in MANIFEST: the
# assembler ASSEMBLER two levels above each working directory, and an empty
# "temp" in it, so no file of an earlier run (a marker, a log) counts again.
if(NOT EXISTS "${ASSEMBLER}" OR IS_DIRECTORY "${ASSEMBLER}")
  message(FATAL_ERROR "pralo: the assembler '${ASSEMBLER}' does not exist")
endif()
# The command processor finds "..\..\velk" as velk.exe on Windows.
set(link "velk")
if(ASSEMBLER MATCHES "\\.[eE][xX][eE]$")
  set(link "velk.exe")
endif()
file(STRINGS "${MANIFEST}" sandboxes)
foreach(sandbox IN LISTS sandboxes)
  file(REMOVE_RECURSE "${sandbox}/x/y/temp")
  file(MAKE_DIRECTORY "${sandbox}/x/y/temp")
  file(REMOVE "${sandbox}/${link}")
  file(CREATE_LINK "${ASSEMBLER}" "${sandbox}/${link}" SYMBOLIC COPY_ON_ERROR)
endforeach()
