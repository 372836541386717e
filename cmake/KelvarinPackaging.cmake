# SPDX-License-Identifier: GPL-3.0-or-later
# Install rules for the two Debian packages that debian/ builds (dpkg-buildpackage, or
# scripts/package.sh); debian/*.install splits them:
#   kelvarin        the console, kelvarin-banco, desktop entry, icon, AppStream metainfo, man pages,
#                   the morning wake timer as a user unit
#   kelvarin-agent  the station agent, its man page, /etc/kelvarin-agent.conf, the systemd unit
# Copyright, changelog and compression are debhelper's.
include(GNUInstallDirs)

# A build for another system (the Windows agent) has no Debian packages, and its programs cannot
# run here to give help2man their help.
if(NOT UNIX OR CMAKE_CROSSCOMPILING)
  return()
endif()

set(_src ${CMAKE_SOURCE_DIR}/packaging)
set(_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_out}/man)

# The package version is the project's; the changelog's newest entry must say the same.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/debian/changelog)
file(STRINGS ${CMAKE_SOURCE_DIR}/debian/changelog _newest LIMIT_COUNT 1)
if(NOT _newest MATCHES "^kelvarin \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog: the newest entry must be version ${PROJECT_VERSION}")
endif()

# The man pages are each program's own --help and --version, with the hand-written sections of
# packaging/man/<program>.h2m, so a new command or option reaches its page by itself.
find_program(KELVARIN_HELP2MAN help2man REQUIRED)
set(_pages)
foreach(_pair kelvarin:1 kelvarin-banco:1 kelvarin-agent:8)
  string(REPLACE ":" ";" _pair ${_pair})
  list(GET _pair 0 _program)
  list(GET _pair 1 _section)
  set(_page ${_out}/man/${_program}.${_section})
  add_custom_command(OUTPUT ${_page}
    COMMAND ${CMAKE_COMMAND} -E env --unset=KELVARIN_BANCO LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
            ${KELVARIN_HELP2MAN} --locale=C.UTF-8 --no-info --no-discard-stderr
            --include=${_src}/man/${_program}.h2m --output=${_page} $<TARGET_FILE:${_program}>
    DEPENDS ${_program} ${_src}/man/${_program}.h2m VERBATIM)
  list(APPEND _pages ${_page})
  install(FILES ${_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
endforeach()
add_custom_target(kelvarin_manpages ALL DEPENDS ${_pages})

# The installed configuration is the example with no server named: the agent stays stopped
# until the administrator names one.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/agent/kelvarin-agent.conf.example)
file(READ ${CMAKE_SOURCE_DIR}/agent/kelvarin-agent.conf.example _conf)
string(REGEX REPLACE "\nserver=[^\n]*" "\nserver=" _conf "${_conf}")
file(CONFIGURE OUTPUT ${_out}/kelvarin-agent.conf CONTENT "${_conf}" @ONLY)

# kelvarin
install(TARGETS kelvarin kelvarin-banco RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_src}/kelvarin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/kelvarin.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_src}/org.kelvarin.Kelvarin.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_src}/systemd/kelvarin-ligar.service ${_src}/systemd/kelvarin-ligar.timer
  ${_src}/systemd/kelvarin-agenda.service ${_src}/systemd/kelvarin-agenda.timer
  DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/user)

# kelvarin-agent
install(TARGETS kelvarin-agent RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES ${_out}/kelvarin-agent.conf DESTINATION /etc)
install(FILES ${CMAKE_SOURCE_DIR}/agent/kelvarin-agent.service DESTINATION /lib/systemd/system)
