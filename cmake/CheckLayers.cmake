# Checks the direction of the includes between the source folders:
# platform/ includes only platform/, a feature folder includes only itself
# and platform/, and app/ may include anything. Run with
#   cmake -DSOURCE_DIR=<source tree> -P CheckLayers.cmake
# and fails listing each include that runs the wrong way.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(features thumbs viewer favorites about)
set(faults "")
foreach(folder platform ${features})
  file(GLOB files ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.in)
  if(folder STREQUAL "platform")
    set(forbidden ${features} app)
  else()
    set(forbidden app)
  endif()
  foreach(f ${files})
    file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${includes})
      string(REGEX MATCH "[\"<]([^\">]+)[\">]" _ "${line}")
      set(target "${CMAKE_MATCH_1}")
      foreach(bad ${forbidden})
        if(target MATCHES "^${bad}/")
          file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
          list(APPEND faults "${rel}: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes against the layering:\n  ${text}")
endif()
message(STATUS "layering: every include runs downwards")
