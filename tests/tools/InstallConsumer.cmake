# Installs the build under a temporary prefix and builds and runs a consumer project against it.
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DLIBDIR=lib -DBINDIR=bin
#       [-DEXTRA_FLAGS=...] [-DEXPECT_DORVILTA=ON] -P InstallConsumer.cmake
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(LAST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(expected
  ${LIBDIR}/libTarnwickHTTP.so
  ${LIBDIR}/libtarnwickautomation.so
  ${BINDIR}/tarnwick
  ${BINDIR}/tarnwick-register
  include/tarnwick/platform/automation/Automation.h
  include/tarnwick/platform/automation/TypeLib.h
  include/tarnwick/component/automation/IHttpComp.h
  ${LIBDIR}/cmake/TarnwickAutomation/TarnwickAutomationConfig.cmake
  ${LIBDIR}/cmake/TarnwickAutomation/TarnwickAutomationConfigVersion.cmake)
if(EXPECT_DORVILTA)
  list(APPEND expected ${BINDIR}/dorvilta)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The installed programs find the runtime under the prefix by their RUNPATH alone.
find_program(READELF readelf REQUIRED)
set(programs ${BINDIR}/tarnwick ${BINDIR}/tarnwick-register)
if(EXPECT_DORVILTA)
  list(APPEND programs ${BINDIR}/dorvilta)
endif()
foreach(program IN LISTS programs)
  run("readelf of ${program}" ${READELF} -d ${prefix}/${program})
  if(NOT LAST_OUTPUT MATCHES "Library runpath: \\[\\$ORIGIN/\\.\\./${LIBDIR}\\]")
    message(FATAL_ERROR "${program} has no RUNPATH $ORIGIN/../${LIBDIR}:\n${LAST_OUTPUT}")
  endif()
endforeach()

set(flags)
if(EXTRA_FLAGS)
  set(flags "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
endif()
run("configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Debug ${flags})
run("building the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# The installed tools and the consumer, with a registry of their own; the build tree is not used.
set(env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH TARNWICK_REGISTRY=${WORK_DIR}/registry.reg)
run("installed tarnwick-register" ${env} ${prefix}/${BINDIR}/tarnwick-register
    ${prefix}/${LIBDIR}/libTarnwickHTTP.so)
run("the consumer host" ${env} ${WORK_DIR}/build/consumer_host)
if(NOT LAST_OUTPUT STREQUAL "Port=8081\n")
  message(FATAL_ERROR "consumer host printed: ${LAST_OUTPUT}")
endif()
run("installed tarnwick" ${env} ${prefix}/${BINDIR}/tarnwick --set Port=81 Port)
if(NOT LAST_OUTPUT STREQUAL "ResultType=I4\nResult=81\nShowErrorMessage=\n")
  message(FATAL_ERROR "installed tarnwick printed: ${LAST_OUTPUT}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
