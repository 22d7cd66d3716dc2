# cmake -DORVENKAST_DEPLOYMENT=<file> [-DEXPECT_POSTGRES_PASSWORD=<v>] -P CheckDeployment.cmake
cmake_minimum_required(VERSION 3.25)
# Runs the configure-time checks on one deployment file; for tests.
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}")
include(ReadDeployment)
if(DEFINED EXPECT_POSTGRES_PASSWORD AND NOT ORVENKAST_DEPLOY_POSTGRES_PASSWORD STREQUAL EXPECT_POSTGRES_PASSWORD)
  message(FATAL_ERROR "POSTGRES_PASSWORD was not read back unchanged")
endif()
message(STATUS "deployment file accepted")
