# FindFFI: libffi, for the automation runtime's late-bound calls.
#
#   find_package(FFI REQUIRED)
#   target_link_libraries(my_target PRIVATE FFI::FFI)
#
# pkg-config's libffi module tells where to look when pkg-config and the module are there;
# ffi.h (also in an ffi/ subfolder) and the library are then found by name, so a system without
# pkg-config finds them in the usual places. Sets FFI_FOUND, FFI_INCLUDE_DIRS, FFI_LIBRARIES,
# FFI_VERSION (when pkg-config knows it) and the imported target FFI::FFI.
include(FindPackageHandleStandardArgs)

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(PC_FFI QUIET libffi)
endif()
find_path(FFI_INCLUDE_DIR ffi.h HINTS ${PC_FFI_INCLUDEDIR} ${PC_FFI_INCLUDE_DIRS}
  PATH_SUFFIXES ffi)
find_library(FFI_LIBRARY NAMES ffi HINTS ${PC_FFI_LIBDIR} ${PC_FFI_LIBRARY_DIRS})
mark_as_advanced(FFI_INCLUDE_DIR FFI_LIBRARY)
if(PC_FFI_VERSION)
  set(FFI_VERSION ${PC_FFI_VERSION})
endif()

find_package_handle_standard_args(FFI
  REQUIRED_VARS FFI_LIBRARY FFI_INCLUDE_DIR
  VERSION_VAR FFI_VERSION)

if(FFI_FOUND)
  set(FFI_INCLUDE_DIRS ${FFI_INCLUDE_DIR})
  set(FFI_LIBRARIES ${FFI_LIBRARY})
  if(NOT TARGET FFI::FFI)
    add_library(FFI::FFI UNKNOWN IMPORTED)
    set_target_properties(FFI::FFI PROPERTIES
      IMPORTED_LOCATION "${FFI_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${FFI_INCLUDE_DIR}")
  endif()
endif()
