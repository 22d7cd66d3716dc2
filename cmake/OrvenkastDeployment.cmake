# Deployment settings: one KEY=VALUE file chosen at configure time, compiled
# into a header in the build tree. configure_file keeps the values (among them
# the managed server's password) off every compiler command line, so they
# never reach compile_commands.json or a build log.
set(ORVENKAST_DEPLOYMENT "${CMAKE_CURRENT_SOURCE_DIR}/Deployment/development.env"
  CACHE FILEPATH "Deployment settings file (KEY=VALUE lines)")

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ORVENKAST_DEPLOYMENT}")

include(ReadDeployment)

set(ORVENKAST_DEPLOY_KIND "${_kind}")
set(ORVENKAST_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/cmake/DeploymentSettings.hpp.in"
  "${ORVENKAST_GENERATED_DIR}/orvenkast/DeploymentSettings.hpp" @ONLY)
message(STATUS "Orvenkast deployment: ${_kind}")
