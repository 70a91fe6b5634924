# Writes OUTPUT, a header defining `source_digest`: the SHA-256 of BOUND,
# TARGET and the named files (SOURCES, separated by '|', relative to
# SOURCE_DIR), each by name and content. Run by the build as a script.
set(text "bound ${BOUND}\ntarget ${TARGET}\n")
string(REPLACE "|" ";" sources "${SOURCES}")
foreach(name IN LISTS sources)
  file(SHA256 "${SOURCE_DIR}/${name}" hash)
  string(APPEND text "${name} ${hash}\n")
endforeach()
string(SHA256 digest "${text}")
set(header "// Made by the build from the sources that decide results and plan.\n#pragma once\n\nconstexpr const char *source_digest = \"${digest}\";\n")
# Left alone when unchanged, so that only a real change rebuilds what includes it.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL header)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${header}")
