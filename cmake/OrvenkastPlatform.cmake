# Platform files are picked by suffix: Thing_linux.cpp on Linux, Thing_mac.cpp
# (or .mm) on macOS. Shared code carries no #ifdef for the platform. What each
# platform adds to the targets (system frameworks, the Linux stand-ins' place)
# lives in cmake/os-macos.cmake and cmake/os-linux.cmake, included at the end.
if(APPLE)
  set(ORVENKAST_PLATFORM_SUFFIX "mac")
  set(ORVENKAST_OTHER_PLATFORM_SUFFIX "linux")
else()
  set(ORVENKAST_PLATFORM_SUFFIX "linux")
  set(ORVENKAST_OTHER_PLATFORM_SUFFIX "mac")
endif()

# orvenkast_collect_sources(<out> <dir> [TOP_LEVEL]): the sources below `dir`
# (only those directly in it with TOP_LEVEL) for this platform, into `out`.
function(orvenkast_collect_sources out dir)
  cmake_parse_arguments(ARG "TOP_LEVEL" "" "" ${ARGN})
  if(ARG_TOP_LEVEL)
    set(mode GLOB)
  else()
    set(mode GLOB_RECURSE)
  endif()
  file(${mode} found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.mm" "${dir}/*.hpp")
  list(FILTER found EXCLUDE REGEX "_${ORVENKAST_OTHER_PLATFORM_SUFFIX}\\.(cpp|mm)$")
  if(NOT APPLE)
    list(FILTER found EXCLUDE REGEX "\\.mm$")
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

if(APPLE)
  include(os-macos)
else()
  include(os-linux)
endif()
