# Run by cpack -G DEB after it has installed each component into its staging folder and before
# it builds the packages (CPACK_PRE_BUILD_SCRIPTS): the runtime's folder installs its headers,
# CMake package and .so link with the library, and the component's folder its headers with the
# component; here they move to libtarnwickautomation-dev, and the component into its private
# folder in the tarnwick package (LIBDIR/tarnwick, where the maintainer scripts register it).

set(stage "${CPACK_TEMPORARY_DIRECTORY}")
set(runtime "${stage}/libtarnwickautomation1")
set(dev "${stage}/libtarnwickautomation-dev")
set(host "${stage}/tarnwick")
foreach(folder "${runtime}" "${dev}" "${host}")
  if(NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "SplitPackages: no staging folder ${folder}")
  endif()
endforeach()

# move(FROM TO PATH): moves PATH (a file, a link or a folder, merged into one that is there
# already) from the staging folder FROM to the same place under TO.
function(move from to path)
  if(NOT EXISTS "${from}${path}" AND NOT IS_SYMLINK "${from}${path}")
    return()
  endif()
  if(IS_DIRECTORY "${from}${path}" AND NOT IS_SYMLINK "${from}${path}")
    file(GLOB entries RELATIVE "${from}${path}" "${from}${path}/*")
    foreach(entry IN LISTS entries)
      move("${from}" "${to}" "${path}/${entry}")
    endforeach()
    execute_process(COMMAND rmdir "${from}${path}")
  else()
    get_filename_component(parent "${to}${path}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(RENAME "${from}${path}" "${to}${path}")
  endif()
endfunction()

foreach(from "${runtime}" "${host}")
  move("${from}" "${dev}" "${CPACK_TARNWICK_INCLUDEDIR}")
  move("${from}" "${dev}" "${CPACK_TARNWICK_LIBDIR}/cmake")
  move("${from}" "${dev}" "${CPACK_TARNWICK_LIBDIR}/pkgconfig")
endforeach()
move("${runtime}" "${dev}" "${CPACK_TARNWICK_LIBDIR}/${CPACK_TARNWICK_RUNTIME_LINK}")
if(NOT EXISTS "${host}${CPACK_TARNWICK_LIBDIR}/libTarnwickHTTP.so")
  message(FATAL_ERROR "SplitPackages: no ${CPACK_TARNWICK_LIBDIR}/libTarnwickHTTP.so in ${host}")
endif()
file(MAKE_DIRECTORY "${host}${CPACK_TARNWICK_LIBDIR}/tarnwick")
file(RENAME "${host}${CPACK_TARNWICK_LIBDIR}/libTarnwickHTTP.so"
  "${host}${CPACK_TARNWICK_LIBDIR}/tarnwick/libTarnwickHTTP.so")

# Stripped as Debian's own builds strip (dh_strip): without the compiler's .comment and the
# .note section, which cpack's plain strip leaves.
find_program(TARNWICK_STRIP strip REQUIRED)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${stage}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND "${TARNWICK_STRIP}" --remove-section=.comment --remove-section=.note
      "${file}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "SplitPackages: strip failed on ${file}")
    endif()
  endif()
endforeach()
