# Qt and QCoro, found in this one place for the launcher's window and its
# tests; the core library and the remote-support agent never link them.
#
# orvenkast_use_qt(<target> [COMPONENTS <Core|Gui|Widgets|Test>…]) links the
# named Qt components (Core when none is named) and QCoro's Core, and turns on
# AUTOMOC for the target, so that a QObject class needs no CMake edit. Test
# (QTest's input simulation) is for test executables only.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Test)
find_package(QCoro6 REQUIRED COMPONENTS Core)

function(orvenkast_use_qt target)
  cmake_parse_arguments(ARG "" "" "COMPONENTS" ${ARGN})
  if(NOT ARG_COMPONENTS)
    set(ARG_COMPONENTS Core)
  endif()
  set(libraries "")
  foreach(component IN LISTS ARG_COMPONENTS)
    if(NOT component MATCHES "^(Core|Gui|Widgets|Test)$")
      message(FATAL_ERROR "orvenkast_use_qt(${target}): Qt component '${component}' is not found here")
    endif()
    list(APPEND libraries Qt6::${component})
  endforeach()
  target_link_libraries(${target} PUBLIC ${libraries} QCoro6::Core)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
endfunction()
