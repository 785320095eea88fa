# Fails when the server library LIBRARY has a test seam compiled in: any symbol of the simulated
# out-of-memory switch, its flag or its accessor, or of a TestSeam function, among all its symbols
# (hidden ones included).
# cmake -DNM=nm -DLIBRARY=libTarnwickHTTP.so -P NoTestSeams.cmake
execute_process(COMMAND ${NM} -C ${LIBRARY}
  RESULT_VARIABLE status OUTPUT_VARIABLE symbols ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${LIBRARY} failed (${status}):\n${err}")
endif()
# A stripped library would list nothing and pass for the wrong reason.
string(FIND "${symbols}" "DllGetClassObject" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${NM} lists no DllGetClassObject in ${LIBRARY}: cannot check its symbols")
endif()
string(REGEX MATCHALL "[^\n]*([Ss]imulatedOutOfMemory|TestSeam)[^\n]*" seams "${symbols}")
if(seams)
  list(JOIN seams "\n  " lines)
  message(FATAL_ERROR "${LIBRARY} has the test seam compiled in:\n  ${lines}")
endif()
message(STATUS "${LIBRARY} has no test seam")
