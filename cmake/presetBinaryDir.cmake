# Prints the build folder of one configure preset of CMakePresets.json, so that a script can put
# its logs there before the preset has been configured:
#
#   cmake -DPRESET=asan -P cmake/presetBinaryDir.cmake
#
# The preset must name its binaryDir itself (not through another preset it inherits from); the
# macros ${sourceDir} and ${presetName} are replaced, as CMake does.
cmake_minimum_required(VERSION 3.19)  # string(JSON)
get_filename_component(top "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(READ "${top}/CMakePresets.json" presets)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
set(names "")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" configurePresets ${i} name)
  list(APPEND names ${name})
  if(name STREQUAL PRESET)
    string(JSON dir GET "${presets}" configurePresets ${i} binaryDir)
    string(REPLACE "\${sourceDir}" "${top}" dir "${dir}")
    string(REPLACE "\${presetName}" "${name}" dir "${dir}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${dir}")
    return()
  endif()
endforeach()
list(JOIN names ", " names)
message(FATAL_ERROR "no configure preset \"${PRESET}\" (the presets: ${names})")
