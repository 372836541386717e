# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's hardening flags for every target, taken from dpkg-buildflags (fortify, stack protector,
# format checks, relro, bind-now), so what the tests run is what the packages ship. The build type
# keeps choosing optimisation and debug information; fortify needs optimisation, so a Debug build
# goes without it.
option(KELVARIN_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
if(KELVARIN_SANITIZE OR KELVARIN_FUZZ)
  set(KELVARIN_HARDENING OFF)
endif()
find_program(KELVARIN_DPKG_BUILDFLAGS dpkg-buildflags)
if(KELVARIN_HARDENING AND KELVARIN_DPKG_BUILDFLAGS)
  function(_kelvarin_buildflags area out)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${KELVARIN_DPKG_BUILDFLAGS} --get ${area}
      OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    list(FILTER _flags EXCLUDE REGEX "^-g$|^-O|^-ffile-prefix-map=")
    set(${out} ${_flags} PARENT_SCOPE)
  endfunction()
  _kelvarin_buildflags(CPPFLAGS _cppflags)
  _kelvarin_buildflags(CXXFLAGS _cxxflags)
  _kelvarin_buildflags(LDFLAGS _ldflags)
  foreach(_flag IN LISTS _cppflags _cxxflags)
    if(_flag MATCHES "^-D_FORTIFY_SOURCE")
      add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<NOT:$<CONFIG:Debug>>>:${_flag}>")
    else()
      add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${_flag}>")
    endif()
  endforeach()
  add_link_options(${_ldflags})
  message(STATUS "Hardening flags: ${_cppflags} ${_cxxflags} ${_ldflags}")
endif()
