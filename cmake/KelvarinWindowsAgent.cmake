# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows agent and its MSI, driven from the main build when MinGW-w64 is installed: a separate
# CMake build (agent/windows) cross-compiled with cmake/MinGW64.cmake, then wixl for the installer.
find_program(KELVARIN_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(KELVARIN_WIXL wixl)
if(KELVARIN_MINGW_CXX)
  set(_default ON)
else()
  set(_default OFF)
endif()
option(KELVARIN_WINDOWS_AGENT "Build kelvarin-agent.exe with MinGW-w64 (and its MSI with wixl)" ${_default})
if(NOT KELVARIN_WINDOWS_AGENT)
  return()
endif()

include(ExternalProject)
set(KELVARIN_WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)
set(_args -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/MinGW64.cmake -DCMAKE_BUILD_TYPE=Release
          -DKELVARIN_VERSION=${PROJECT_VERSION})
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(APPEND _args -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
ExternalProject_Add(kelvarin-windows-agent
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/agent/windows
  BINARY_DIR ${CMAKE_BINARY_DIR}/windows-agent
  CMAKE_ARGS ${_args}
  INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${KELVARIN_WINDOWS_DIR}
          COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/windows-agent/kelvarin-agent.exe ${KELVARIN_WINDOWS_DIR}/
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)
set(KELVARIN_WINDOWS_AGENT_EXE ${KELVARIN_WINDOWS_DIR}/kelvarin-agent.exe)

if(KELVARIN_WIXL)
  set(KELVARIN_WINDOWS_MSI ${KELVARIN_WINDOWS_DIR}/kelvarin-agent.msi)
  add_custom_command(OUTPUT ${KELVARIN_WINDOWS_MSI}
    # wixl takes a file's Source only relative to where it runs.
    COMMAND ${KELVARIN_WIXL} -a x64 -D Version=${PROJECT_VERSION} -D AgentExe=kelvarin-agent.exe
            -o ${KELVARIN_WINDOWS_MSI} ${CMAKE_SOURCE_DIR}/packaging/windows/kelvarin-agent.wxs
    WORKING_DIRECTORY ${KELVARIN_WINDOWS_DIR}
    DEPENDS kelvarin-windows-agent ${CMAKE_SOURCE_DIR}/packaging/windows/kelvarin-agent.wxs
            ${CMAKE_BINARY_DIR}/windows-agent/kelvarin-agent.exe
    COMMENT "Making kelvarin-agent.msi with wixl")
  add_custom_target(kelvarin-windows-msi ALL DEPENDS ${KELVARIN_WINDOWS_MSI})
endif()
