# What the macOS build adds to the platform-neutral targets.
#
# orvenkast_link_platform(<target> CORE|LAUNCHER) links the system frameworks
# that the platform files (Thing_mac.cpp, .mm) of that layer call:
#   CORE      CoreFoundation (property lists, bookmark data of the desktop
#             alias, host facts) and SystemConfiguration (the computer's
#             name); the core's other files use only libc (dyld, libproc).
#   LAUNCHER  nothing of its own yet; AppKit joins with the launcher's window
#             and the workspace, Security with the PC credential service.
find_library(ORVENKAST_COREFOUNDATION CoreFoundation REQUIRED)
find_library(ORVENKAST_SYSTEMCONFIGURATION SystemConfiguration REQUIRED)

function(orvenkast_link_platform target layer)
  if(layer STREQUAL "CORE")
    target_link_libraries(${target} PUBLIC "${ORVENKAST_COREFOUNDATION}" "${ORVENKAST_SYSTEMCONFIGURATION}")
  elseif(NOT layer STREQUAL "LAUNCHER")
    message(FATAL_ERROR "orvenkast_link_platform(${target}): unknown layer '${layer}'")
  endif()
endfunction()

# No stand-ins on macOS: the tool table names the system's tools.
set(ORVENKAST_STANDINS_DIR "")
