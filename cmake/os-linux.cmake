# What the Linux build adds to the platform-neutral targets.
#
# orvenkast_link_platform(<target> CORE|LAUNCHER|WINDOW) links what the
# platform files of that layer need beyond the libraries that every platform
# links (OpenSSL, libplist, threads):
#   CORE      OrvenkastCore: libcurl's headers only, and the dynamic loader,
#             for CurlLibrary_linux.cpp opens libcurl at its first use.
#   WINDOW    OrvenkastLauncherEntry: fontconfig and Qt's D-Bus module, which
#             Qt links already, for ShellPlatform_linux.cpp loads the font
#             configuration and connects to the session bus early.
#   LAUNCHER  nothing.
function(orvenkast_link_platform target layer)
  if(layer STREQUAL "CORE")
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
    target_link_libraries(${target} PUBLIC ${CMAKE_DL_LIBS})
  elseif(layer STREQUAL "WINDOW")
    find_package(Fontconfig REQUIRED)
    find_package(Qt6 REQUIRED COMPONENTS DBus)
    target_link_libraries(${target} PUBLIC Fontconfig::Fontconfig Qt6::DBus)
  elseif(NOT layer STREQUAL "LAUNCHER")
    message(FATAL_ERROR "orvenkast_link_platform(${target}): unknown layer '${layer}'")
  endif()
endfunction()

# The stand-ins of the macOS tools (Sources/StandIns) are part of the Linux
# product: they are built into the launcher's bundle, below Contents/MacOS so
# that the self-update keeps them executable, and the tool table finds them
# there from the running executable (Platform/Tools.hpp).
set(ORVENKAST_STANDINS_DIR "${ORVENKAST_APP_BUNDLE}/Contents/MacOS/StandIns")
