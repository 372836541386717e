# Install rules and the two Debian packages (cpack -G DEB, or scripts/package.sh):
#   kelvarin        the console, kelvarin-banco, desktop entry, icon, AppStream metainfo, man pages
#   kelvarin-agent  the station agent, its man page, /etc/kelvarin-agent.conf, the systemd unit
include(GNUInstallDirs)

set(_src ${CMAKE_SOURCE_DIR}/packaging)
set(_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_out})

# The package version is the project's; the changelog's newest entry must say the same.
file(STRINGS ${_src}/changelog _newest LIMIT_COUNT 1)
if(NOT _newest MATCHES "^kelvarin \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry must be version ${PROJECT_VERSION}")
endif()

# Debian wants man pages and changelogs compressed, without a time stamp in the gzip header.
find_program(KELVARIN_GZIP gzip REQUIRED)
set(_compressed)
foreach(_file man/kelvarin.1 man/kelvarin-banco.1 man/kelvarin-agent.8 changelog)
  get_filename_component(_name ${_file} NAME)
  add_custom_command(OUTPUT ${_out}/${_name}.gz
    COMMAND ${KELVARIN_GZIP} -9nc ${_src}/${_file} > ${_out}/${_name}.gz
    DEPENDS ${_src}/${_file} VERBATIM)
  list(APPEND _compressed ${_out}/${_name}.gz)
endforeach()
add_custom_target(kelvarin_packaging_files ALL DEPENDS ${_compressed})

# The installed configuration is the example with no server named: the agent stays stopped
# until the administrator names one.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/agent/kelvarin-agent.conf.example)
file(READ ${CMAKE_SOURCE_DIR}/agent/kelvarin-agent.conf.example _conf)
string(REGEX REPLACE "\nserver=[^\n]*" "\nserver=" _conf "${_conf}")
file(CONFIGURE OUTPUT ${_out}/kelvarin-agent.conf CONTENT "${_conf}" @ONLY)

# Maintainer scripts under the names dpkg gives them, one folder a package.
foreach(_pair kelvarin:postinst kelvarin-agent:postinst kelvarin-agent:prerm kelvarin-agent:postrm
              kelvarin-agent:conffiles)
  string(REPLACE ":" ";" _pair ${_pair})
  list(GET _pair 0 _package)
  list(GET _pair 1 _script)
  configure_file(${_src}/${_package}.${_script} ${_out}/${_package}/${_script} COPYONLY)
endforeach()

# kelvarin
install(TARGETS kelvarin kelvarin-banco RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kelvarin)
install(FILES ${_src}/kelvarin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
  COMPONENT kelvarin)
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/kelvarin.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT kelvarin)
install(FILES ${_src}/org.kelvarin.Kelvarin.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
  COMPONENT kelvarin)
install(FILES ${_out}/kelvarin.1.gz ${_out}/kelvarin-banco.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kelvarin)

# kelvarin-agent
install(TARGETS kelvarin-agent RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT kelvarin-agent)
install(FILES ${_out}/kelvarin-agent.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
  COMPONENT kelvarin-agent)
install(FILES ${_out}/kelvarin-agent.conf DESTINATION /etc COMPONENT kelvarin-agent)
install(FILES ${CMAKE_SOURCE_DIR}/agent/kelvarin-agent.service DESTINATION /lib/systemd/system
  COMPONENT kelvarin-agent)

# Both: copyright and changelog in the package's own documentation folder.
foreach(_package kelvarin kelvarin-agent)
  install(FILES ${_src}/copyright ${_out}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package} COMPONENT ${_package})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvarin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Kelvarin developers")
set(CPACK_PACKAGE_CONTACT "Kelvarin maintainers <maintainers@users.noreply.c-seed-d0b36b42.example>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kelvarin kelvarin-agent)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE kelvarin)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_KELVARIN_PACKAGE_NAME kelvarin)
# Plugins Qt loads at run time, which the shared-library scan cannot see.
set(CPACK_DEBIAN_KELVARIN_PACKAGE_DEPENDS "libqt6svg6, libqt6sql6-sqlite")
set(CPACK_DEBIAN_KELVARIN_PACKAGE_RECOMMENDS "qt6-translations-l10n, libcap2-bin")
# The driver of the shared PostgreSQL register, for an office that keeps one.
set(CPACK_DEBIAN_KELVARIN_PACKAGE_SUGGESTS "libqt6sql6-psql")
set(CPACK_DEBIAN_KELVARIN_DESCRIPTION
  "console of the Kelvarin office workstations
From one window the operator keeps a register of the office's workstations,
switches a workstation on with a Wake-on-LAN packet, and restarts it, shuts it
down or asks for its MAC address through the station agent (package
kelvarin-agent). The interface is in Portuguese.
.
This package holds the console, kelvarin, and kelvarin-banco, the command-line
tool that creates and looks after its station database.")
set(CPACK_DEBIAN_KELVARIN_PACKAGE_CONTROL_EXTRA ${_out}/kelvarin/postinst)

set(CPACK_DEBIAN_KELVARIN-AGENT_PACKAGE_NAME kelvarin-agent)
set(CPACK_DEBIAN_KELVARIN-AGENT_DESCRIPTION
  "station agent of Kelvarin
Runs on each workstation of an office and keeps a TCP connection open to the
Kelvarin console (package kelvarin), which can then restart the workstation,
shut it down or ask for its MAC address.
.
The agent runs as a hardened systemd service; set server= in
/etc/kelvarin-agent.conf to start it.")
set(CPACK_DEBIAN_KELVARIN-AGENT_PACKAGE_CONTROL_EXTRA
  ${_out}/kelvarin-agent/postinst ${_out}/kelvarin-agent/prerm ${_out}/kelvarin-agent/postrm
  ${_out}/kelvarin-agent/conffiles)

include(CPack)
