# The library's own form neither prints nor ends the process: the objects of every module of
# src/, apart from the adapters that give the segmentation layer and the interactive programs their
# messages and exit statuses, must reference none of the functions and streams that write to the
# terminal or end the process. The undefined symbols of each object file (nm -u) are compared with
# that list.
#
#   cmake -DOBJECTS=<file of object paths, one a line> -DNM=<nm> -P silentObjects.cmake
#
# An object's source is the part of its path after "<target>.dir/", less ".o" (src/misc/misc.cpp).
# Prints, per object that fails, "refused: <source>: <count> forbidden references: <names>" (names
# sorted), and fails when any object does.

# The adapters: they keep the messages, streams and exit statuses of the layer and the programs.
set(POLARCUT_ADAPTERS
  src/layer/segmentationLayer.cpp
  src/layer/cuesFromFrames.cpp
  src/misc/misc.cpp
  src/pbBoundary/pbBoundary.cpp
  src/edgeDetection/pbCGTG.cpp
  src/edgeDetection/pbBG.cpp
  src/edgeDetection/sobelEdge.cpp
  src/edgeDetection/savgol.cpp
  src/edgeDetection/textureGradient.cpp
  src/core/segFixatedRegion.cpp
  src/core/createPolarPlot.cpp
  src/core/segPolarPlot.cpp
  src/core/graph.cpp
  src/core/maxflow.cpp
  src/core/block.h)

# Writers to the terminal, the standard streams' objects (narrow and wide), and the ends of the
# process or thread. The _chk forms are what printf and fprintf become with _FORTIFY_SOURCE.
set(forbidden
  printf vprintf fprintf vfprintf dprintf vdprintf __printf_chk __vprintf_chk __fprintf_chk __vfprintf_chk
  __dprintf_chk puts fputs putchar putc fputc _IO_putc fwrite perror
  _ZSt4cout _ZSt4cerr _ZSt4clog _ZSt5wcout _ZSt5wcerr _ZSt5wclog
  exit _exit _Exit abort quick_exit pthread_exit)

cmake_minimum_required(VERSION 3.16)

if(NOT OBJECTS OR NOT NM)
  message(FATAL_ERROR "usage: cmake -DOBJECTS=<file> -DNM=<nm> -P silentObjects.cmake")
endif()
file(STRINGS "${OBJECTS}" objects)
list(REMOVE_DUPLICATES objects)
set(failures 0)
set(checked 0)
foreach(object ${objects})
  if(NOT object MATCHES "\\.dir/(.+)\\.o$")
    message(STATUS "refused: ${object}: not an object file of a target")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  set(source "${CMAKE_MATCH_1}")
  if(source IN_LIST POLARCUT_ADAPTERS)
    continue()
  endif()
  execute_process(COMMAND "${NM}" -u -P "${object}" OUTPUT_VARIABLE listing RESULT_VARIABLE status
                  ERROR_VARIABLE nmError)
  if(NOT status EQUAL 0)
    message(STATUS "refused: ${source}: ${NM} failed on ${object}: ${nmError}")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  string(REPLACE "\n" ";" lines "${listing}")
  set(found)
  foreach(line ${lines})
    # "name U" (posix format); a versioned name ends in @VERSION
    if(line MATCHES "^([^ @]+)(@[^ ]*)? ")
      if(CMAKE_MATCH_1 IN_LIST forbidden)
        list(APPEND found "${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  list(LENGTH found count)
  if(count GREATER 0)
    string(REPLACE ";" " " names "${found}")
    message(STATUS "refused: ${source}: ${count} forbidden references: ${names}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no object was checked: ${OBJECTS} names none outside the adapters")
endif()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} objects print, end the process or cannot be read")
endif()
message(STATUS "${checked} objects checked outside the adapters: none prints or ends the process")
