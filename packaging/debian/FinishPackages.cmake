# Run by cpack -G DEB once it has built the packages (CPACK_POST_BUILD_SCRIPTS): cpack gives a
# package with a library in /usr/lib a postinst and a postrm that only run ldconfig, which the
# runtime's package leaves to dpkg's ldconfig trigger (its triggers file), as Debian's policy
# wants. They are taken out of libtarnwickautomation1's package here.

find_program(TARNWICK_DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^libtarnwickautomation1_")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${TARNWICK_DPKG_DEB}" -R "${deb}" "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "FinishPackages: dpkg-deb -R ${deb} failed")
  endif()
  foreach(script postinst postrm)
    if(EXISTS "${tree}/DEBIAN/${script}")
      file(READ "${tree}/DEBIAN/${script}" text)
      # Only the generated script, nothing but ldconfig, goes.
      string(REGEX REPLACE "#![^\n]*|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi|[ \t\n]" ""
        rest "${text}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "FinishPackages: ${name}'s ${script} does more than ldconfig:\n${text}")
      endif()
      file(REMOVE "${tree}/DEBIAN/${script}")
    endif()
  endforeach()
  execute_process(COMMAND "${TARNWICK_DPKG_DEB}" --root-owner-group -Zgzip -b "${tree}" "${deb}"
    OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "FinishPackages: dpkg-deb -b ${tree} failed")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
