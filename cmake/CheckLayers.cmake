# Checks the direction of the includes between the source folders:
#   system/    includes only system/
#   pictures/  includes pictures/ and system/, and no Qt Widgets header
#   forms/     includes forms/ and system/
#   decoding/  (and decoding/worker/) includes decoding/, pictures/ and system/
#   a feature folder (thumbs/, viewer/, favorites/, about/) includes itself,
#              forms/, pictures/, decoding/ and system/
#   app/       may include anything.
# and that no decoder runs in the window's process: the feature folders and
# app/ include none of the decoders' own headers and call none of the
# in-process decode functions of pictures/PictureLoader.h (decoding/ has
# workers decode).
# Run with
#   cmake -DSOURCE_DIR=<source tree> [-DWIDGETS_DIR=<QtWidgets include dir>] -P CheckLayers.cmake
# and fails listing each include that runs the wrong way.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(features thumbs viewer favorites about)
set(bottom system pictures forms)
set(all_folders ${bottom} decoding ${features} app)

# What each folder may include of the project's folders.
set(allowed_system system)
set(allowed_pictures pictures system)
set(allowed_forms forms system)
set(allowed_decoding decoding pictures system)
foreach(feature ${features})
  set(allowed_${feature} ${feature} ${bottom} decoding)
endforeach()

# The Qt Widgets headers, by name, for the check of pictures/.
set(widget_headers "")
if(WIDGETS_DIR AND IS_DIRECTORY "${WIDGETS_DIR}")
  file(GLOB widget_files RELATIVE "${WIDGETS_DIR}" "${WIDGETS_DIR}/Q*")
  foreach(h ${widget_files})
    if(NOT h MATCHES "Depends$")
      list(APPEND widget_headers "${h}")
    endif()
  endforeach()
  if(NOT widget_headers)
    message(FATAL_ERROR "no Qt Widgets header found in ${WIDGETS_DIR}")
  endif()
endif()

set(faults "")
foreach(folder ${bottom} decoding ${features})
  file(GLOB files ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.in
       ${SOURCE_DIR}/${folder}/worker/*.cpp ${SOURCE_DIR}/${folder}/worker/*.h)
  foreach(f ${files})
    file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
    file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${includes})
      string(REGEX MATCH "[\"<]([^\">]+)[\">]" _ "${line}")
      set(target "${CMAKE_MATCH_1}")
      if(target MATCHES "^([A-Za-z]+)/")
        set(top "${CMAKE_MATCH_1}")
        if(top IN_LIST all_folders AND NOT top IN_LIST allowed_${folder})
          list(APPEND faults "${rel}: ${line}")
        endif()
      endif()
      if(folder STREQUAL "pictures" AND widget_headers)
        string(REGEX REPLACE "^QtWidgets/" "" bare "${target}")
        if(target MATCHES "^QtWidgets/" OR bare IN_LIST widget_headers)
          list(APPEND faults "${rel}: ${line} (a widget header)")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

# Decoders only in workers.
set(decoder_headers pictures/BmpDecoder.h pictures/GifDecoder.h pictures/IconDecoder.h pictures/JpegDecoder.h
    pictures/Lzw.h pictures/CacheEntry.h pictures/ColourProfile.h
    pictures/PngDecoder.h pictures/WebpDecoder.h pictures/JxlDecoder.h pictures/TiffDecoder.h)
set(decode_calls "pictures::(DecodePicture|LoadPicture|ReadPicture|ReadPictureCovering|PlanDecode|PlanPictureFile)[ \t]*\\(")
foreach(folder ${features} app)
  file(GLOB files ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h)
  foreach(f ${files})
    file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
    file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${includes})
      string(REGEX MATCH "[\"<]([^\">]+)[\">]" _ "${line}")
      if(CMAKE_MATCH_1 IN_LIST decoder_headers)
        list(APPEND faults "${rel}: ${line} (a decoder in the window's process)")
      endif()
    endforeach()
    file(STRINGS ${f} calls REGEX "${decode_calls}")
    foreach(line ${calls})
      string(REGEX MATCH "${decode_calls}" call "${line}")
      list(APPEND faults "${rel}: ${call} (a decode in the window's process)")
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes against the layering:\n  ${text}")
endif()
message(STATUS "layering: every include runs downwards, and decoders run only in workers")
