# What the macOS build adds to the platform-neutral targets.
#
# orvenkast_link_platform(<target> CORE|LAUNCHER|WINDOW) links the system
# frameworks that the platform files (Thing_mac.cpp, .mm) of that layer call:
#   CORE      OrvenkastCore: CoreFoundation (the desktop alias's bookmark
#             data, the computer's name as a string, the volume's capacity),
#             SystemConfiguration (the computer's name) and the system's
#             libcurl (CurlLibrary_mac.cpp); the core's other platform files
#             use only libc (dyld, libproc, fcntl, posix_spawn).
#   LAUNCHER  OrvenkastLauncherServices: nothing; its platform files run
#             open(1) and call only libc (posix_spawn, renamex_np).
#   WINDOW    OrvenkastLauncherEntry: AppKit (the light appearance, hiding the
#             application) and the Objective-C runtime that sends its
#             messages, for ShellPlatform_mac.mm.
find_library(ORVENKAST_COREFOUNDATION CoreFoundation REQUIRED)
find_library(ORVENKAST_SYSTEMCONFIGURATION SystemConfiguration REQUIRED)
find_library(ORVENKAST_APPKIT AppKit REQUIRED)

function(orvenkast_link_platform target layer)
  if(layer STREQUAL "CORE")
    target_link_libraries(${target} PUBLIC "${ORVENKAST_COREFOUNDATION}" "${ORVENKAST_SYSTEMCONFIGURATION}" CURL::libcurl)
  elseif(layer STREQUAL "WINDOW")
    target_link_libraries(${target} PUBLIC "${ORVENKAST_APPKIT}" objc)
  elseif(NOT layer STREQUAL "LAUNCHER")
    message(FATAL_ERROR "orvenkast_link_platform(${target}): unknown layer '${layer}'")
  endif()
endfunction()

# No stand-ins on macOS: the tool table names the system's tools.
set(ORVENKAST_STANDINS_DIR "")
