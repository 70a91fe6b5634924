cmake_minimum_required(VERSION 3.18)
# Writes OUTPUT, a header defining `source_digest` and `build_target_name`:
# the SHA-256 of BOUND, TARGET and every file the program is built from,
# each by name and content. Those are SOURCES (separated by '|', relative to
# SOURCE_DIR or absolute) and every header of the source tree that they
# include, directly or through other headers; files made by the build are
# left out. Also writes BUILD_INFO, a header defining `build_commit`: the
# git commit of SOURCE_DIR (12 digits, then "-dirty" when tracked files
# differ from it), or "" outside a checkout. Run by the build as a script at
# every build, so that a new header, a changed one or a new commit is seen
# at once; each header is rewritten only when it changes.
string(REPLACE "|" ";" sources "${SOURCES}")
set(found)
set(queue)
foreach(name IN LISTS sources)
  if(NOT IS_ABSOLUTE "${name}")
    set(name "${SOURCE_DIR}/${name}")
  endif()
  get_filename_component(name "${name}" ABSOLUTE)
  string(FIND "${name}" "${SOURCE_DIR}/" inside)
  if(inside EQUAL 0 AND EXISTS "${name}" AND NOT name IN_LIST found)
    list(APPEND found "${name}")
    list(APPEND queue "${name}")
  endif()
endforeach()
# Every #include "..." found in the tree, beside the including file or in src/.
while(queue)
  list(POP_FRONT queue file)
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  get_filename_component(here "${file}" DIRECTORY)
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
    foreach(dir IN ITEMS "${here}" "${SOURCE_DIR}/src")
      set(candidate "${dir}/${included}")
      if(EXISTS "${candidate}")
        get_filename_component(candidate "${candidate}" ABSOLUTE)
        if(NOT candidate IN_LIST found)
          list(APPEND found "${candidate}")
          list(APPEND queue "${candidate}")
        endif()
        break()
      endif()
    endforeach()
  endforeach()
endwhile()
list(SORT found)

set(text "bound ${BOUND}\ntarget ${TARGET}\n")
foreach(file IN LISTS found)
  file(SHA256 "${file}" hash)
  file(RELATIVE_PATH name "${SOURCE_DIR}" "${file}")
  string(APPEND text "${name} ${hash}\n")
endforeach()
string(SHA256 digest "${text}")
string(TOLOWER "${TARGET}" target)
set(header "// Made by the build from every source of the program.\n#pragma once\n\nconstexpr const char *source_digest = \"${digest}\";\nconstexpr const char *build_target_name = \"${target}\";\n")

# Left alone when unchanged, so that only a real change rebuilds what includes it.
function(write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()
write_if_changed("${OUTPUT}" "${header}")

# The commit is kept apart from the digest: a journal resumes under a build
# of another commit with the same sources. Only a checkout whose top is
# SOURCE_DIR names one; a copy of the tree inside another checkout does not.
set(commit "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel --short=12 HEAD
    OUTPUT_VARIABLE answer RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" answer "${answer}")
  list(LENGTH answer fields)
  if(NOT failed AND fields EQUAL 2)
    list(GET answer 0 top)
    list(GET answer 1 head)
    get_filename_component(top "${top}" REALPATH)
    get_filename_component(source "${SOURCE_DIR}" REALPATH)
    if(top STREQUAL source)
      set(commit "${head}")
      # Tracked files only, as git describe --dirty: notes and runs left
      # in the tree do not mark it.
      execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
        OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
      if(failed OR changes)
        string(APPEND commit "-dirty")
      endif()
    endif()
  endif()
endif()
write_if_changed("${BUILD_INFO}" "// Made by the build.\n#pragma once\n\nconstexpr const char *build_commit = \"${commit}\";\n")
