# Platform files are picked by suffix: Thing_linux.cpp on Linux, Thing_mac.cpp
# (or .mm) on macOS. Shared code carries no #ifdef for the platform.
if(APPLE)
  set(ORVENKAST_PLATFORM_SUFFIX "mac")
  set(ORVENKAST_OTHER_PLATFORM_SUFFIX "linux")
else()
  set(ORVENKAST_PLATFORM_SUFFIX "linux")
  set(ORVENKAST_OTHER_PLATFORM_SUFFIX "mac")
endif()

# Collects the sources below `dir` for this platform into `out`.
function(orvenkast_collect_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS
    "${dir}/*.cpp" "${dir}/*.mm" "${dir}/*.hpp")
  list(FILTER found EXCLUDE REGEX "_${ORVENKAST_OTHER_PLATFORM_SUFFIX}\\.(cpp|mm)$")
  if(NOT APPLE)
    list(FILTER found EXCLUDE REGEX "\\.mm$")
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
