# SPDX-License-Identifier: GPL-3.0-or-later
# kelvarin_add_tests(LIBS lib...): one QtTest executable per tst_*.cpp in the
# calling folder, each registered with CTest under its file name.
function(kelvarin_add_tests)
  cmake_parse_arguments(KT "" "" "LIBS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp
                                       ${CMAKE_CURRENT_SOURCE_DIR}/support/*.h)
  foreach(_src IN LISTS _sources)
    get_filename_component(_name ${_src} NAME_WE)
    add_executable(${_name} ${_src} ${_support})
    target_link_libraries(${_name} PRIVATE ${KT_LIBS} kelvarin_testsupport Qt6::Test)
    target_include_directories(${_name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    add_dependencies(${_name} kelvarin kelvarin-agent kelvarin-banco)
    add_test(NAME ${_name} COMMAND ${_name})
    set_tests_properties(${_name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false"
      TIMEOUT 300)
  endforeach()
endfunction()
