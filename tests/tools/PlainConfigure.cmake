# A user's plain configure (no preset, no options) must not make warnings fatal: it configures
# the source tree into WORK_DIR with only CMAKE_BUILD_TYPE=Release and fails when the cache
# turns TARNWICK_WERROR on or any compile command carries -Werror. The presets and CI turn
# -Werror on themselves.
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -P PlainConfigure.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -DCMAKE_BUILD_TYPE=Release
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the plain configure failed (${status}):\n${out}\n${err}")
endif()
file(STRINGS ${WORK_DIR}/CMakeCache.txt werror REGEX "^TARNWICK_WERROR:")
if(NOT werror STREQUAL "TARNWICK_WERROR:BOOL=OFF")
  message(FATAL_ERROR "a plain configure sets ${werror}, expected TARNWICK_WERROR:BOOL=OFF")
endif()
file(READ ${WORK_DIR}/compile_commands.json commands)
string(FIND "${commands}" "-Werror" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "a plain configure compiles with -Werror")
endif()
string(FIND "${commands}" "-Wall" at)
if(at EQUAL -1)
  message(FATAL_ERROR "a plain configure compiles without -Wall: the check above saw no flags")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "a plain configure keeps warnings non-fatal")
