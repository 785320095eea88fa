# Run at install time (install(CODE) in CMakeLists.txt sets TARNWICK_PC_TEMPLATE,
# TARNWICK_PC_WORK_DIR, TARNWICK_PC_LIBDIR, TARNWICK_PC_INCLUDEDIR and PROJECT_VERSION): writes
# tarnwick-automation.pc for the prefix the tree is being installed under, which is known only
# now (cmake --install --prefix, or /usr when cpack builds the Debian package), and installs it
# into LIBDIR/pkgconfig.
set(TARNWICK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${TARNWICK_PC_${kind}}")
    set(TARNWICK_PC_${kind} "\${prefix}/${TARNWICK_PC_${kind}}")
  endif()
endforeach()
set(TARNWICK_PC_DESTINATION "${TARNWICK_PC_LIBDIR}/pkgconfig")
string(REPLACE "\${prefix}" "${CMAKE_INSTALL_PREFIX}" TARNWICK_PC_DESTINATION
  "${TARNWICK_PC_DESTINATION}")
configure_file("${TARNWICK_PC_TEMPLATE}" "${TARNWICK_PC_WORK_DIR}/tarnwick-automation.pc" @ONLY)
file(INSTALL DESTINATION "${TARNWICK_PC_DESTINATION}" TYPE FILE
  FILES "${TARNWICK_PC_WORK_DIR}/tarnwick-automation.pc")
