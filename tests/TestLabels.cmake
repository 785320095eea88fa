# Fails unless every test of the build carries exactly one of the kind labels KINDS.
# cmake -DCTEST=ctest -DBUILD_DIR=... "-DKINDS=unit;peers;qt;slow" -P TestLabels.cmake
cmake_minimum_required(VERSION 3.25)

# The names of the tests that ctest -N lists with ARGN.
function(list_tests out)
  execute_process(
    COMMAND ${CTEST} --test-dir ${BUILD_DIR} -N ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ctest -N ${ARGN} failed (${status}):\n${err}")
  endif()
  string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

list_tests(all)
list(LENGTH all total)
if(total EQUAL 0)
  message(FATAL_ERROR "ctest lists no tests in ${BUILD_DIR}")
endif()

list(JOIN KINDS "|" alternatives)
list_tests(none -LE "^(${alternatives})$")
set(wrong "")
foreach(name IN LISTS none)
  string(APPEND wrong "\n  ${name}: none")
endforeach()

set(seen "")
set(twice "")
foreach(kind IN LISTS KINDS)
  list_tests(named -L "^${kind}$")
  foreach(name IN LISTS named)
    if(name IN_LIST seen)
      list(APPEND twice "${name}")
    endif()
  endforeach()
  list(APPEND seen ${named})
endforeach()
list(REMOVE_DUPLICATES twice)
foreach(name IN LISTS twice)
  string(APPEND wrong "\n  ${name}: more than one")
endforeach()

if(wrong)
  message(FATAL_ERROR "tests without exactly one of the labels ${KINDS}:${wrong}")
endif()
message(STATUS "${total} tests, each with one of the labels ${KINDS}")
