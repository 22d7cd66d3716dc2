# OrvenkastLoopbackServer: Tests/Support/LoopbackServer.cpp over Debian's
# cpp-httplib (a compiled library whose flags come from its pkg-config file),
# and the ERP server stand-in built on it with its credential and snapshot routes and the
# independent checks they use (the tests and the client-files benchmark serve
# from it).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(OrvenkastLoopbackServer STATIC "${PROJECT_SOURCE_DIR}/Tests/Support/LoopbackServer.cpp"
  "${PROJECT_SOURCE_DIR}/Tests/Support/ErpServerStandIn.cpp"
  "${PROJECT_SOURCE_DIR}/Tests/Support/ErpCredentialRoutes.cpp"
  "${PROJECT_SOURCE_DIR}/Tests/Support/ErpSnapshotRoutes.cpp"
  "${PROJECT_SOURCE_DIR}/Tests/Support/KeyChecks.cpp"
  "${PROJECT_SOURCE_DIR}/Tests/Support/LegacyTokenCheck.cpp")
target_include_directories(OrvenkastLoopbackServer PUBLIC "${PROJECT_SOURCE_DIR}/Tests")
target_link_libraries(OrvenkastLoopbackServer PUBLIC OrvenkastCore PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
orvenkast_warnings(OrvenkastLoopbackServer)
