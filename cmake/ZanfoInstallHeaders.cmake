# Install-time script of cmake/ZanfoInstall.cmake: installs the headers that ZANFO_PUBLIC_HEADERS
# names (globs under ZANFO_SOURCE_DIR; "folder/**/name" reaches into subfolders) and every project
# header they include with quotes, transitively, to ZANFO_HEADER_DESTINATION at their paths under
# the source folder. Includes resolve from the source folder, as the build's include path does;
# others (system and standard headers) are left alone.
cmake_policy(VERSION 3.25)  # install scripts start with the oldest policies
set(pending "")
foreach(pattern IN LISTS ZANFO_PUBLIC_HEADERS)
  if(pattern MATCHES "^(.*)/\\*\\*/(.*)$")  # "folder/**/name": name in the folder and below
    file(GLOB_RECURSE found RELATIVE "${ZANFO_SOURCE_DIR}"
         "${ZANFO_SOURCE_DIR}/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
  else()
    file(GLOB found RELATIVE "${ZANFO_SOURCE_DIR}" "${ZANFO_SOURCE_DIR}/${pattern}")
  endif()
  list(FILTER found EXCLUDE REGEX "(^|/)(tests|fuzz|bench)/")
  list(APPEND pending ${found})
endforeach()
if(NOT pending)
  message(FATAL_ERROR "zanfo: no public header matches ${ZANFO_PUBLIC_HEADERS}")
endif()

set(headers "")
while(pending)
  list(POP_FRONT pending header)
  if(header IN_LIST headers)
    continue()
  endif()
  list(APPEND headers "${header}")
  file(STRINGS "${ZANFO_SOURCE_DIR}/${header}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
    if(EXISTS "${ZANFO_SOURCE_DIR}/${included}" AND NOT included IN_LIST headers)
      list(APPEND pending "${included}")
    endif()
  endforeach()
endwhile()

list(SORT headers)
foreach(header IN LISTS headers)
  get_filename_component(folder "${header}" DIRECTORY)
  file(INSTALL DESTINATION "${ZANFO_HEADER_DESTINATION}/${folder}" TYPE FILE
       FILES "${ZANFO_SOURCE_DIR}/${header}")
endforeach()
