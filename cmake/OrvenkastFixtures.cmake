# Fixtures that tests and benchmarks build at build time. Include it from any
# folder that needs one; each target is defined once.
#
# orvenkast_postgres_fixture: the maker's PostgreSQL server package,
# "postgresql-macos-universal.tar.gz", packed from Debian's postgresql-15
# (scripts/make-postgres-fixture.sh) at ORVENKAST_POSTGRES_FIXTURE.
#
# orvenkast_java_fixture: the maker's Java 8 package, "java-8_macos-x64.tar.gz",
# whose jdk1.8.0_202/bin/java is the JavaStandIn test helper
# (scripts/make-java-fixture.sh), at ORVENKAST_JAVA_FIXTURE. Defined where the
# helper exists (include this file after the helpers).
#
# orvenkast_rustdesk_fixtures: RustDesk's disk images "rustdesk-macos-x64.dmg",
# "rustdesk-macos-arm64.dmg" and a tampered "rustdesk-macos-tampered.dmg" in the
# hdiutil stand-in's format, each holding the RustDeskStandIn helper as
# RustDesk.app signed with the codesign stand-in for the deployment's team id
# (scripts/make-rustdesk-fixtures.sh), in ORVENKAST_RUSTDESK_FIXTURES. Defined
# where the stand-ins and the helper exist.
set(ORVENKAST_POSTGRES_FIXTURE "${CMAKE_BINARY_DIR}/Fixtures/postgresql-macos-universal.tar.gz")
if(NOT TARGET orvenkast_postgres_fixture)
  set(_orvenkast_fixture_inputs "${PROJECT_SOURCE_DIR}/scripts/make-postgres-fixture.sh")
  if(EXISTS "/usr/lib/postgresql/15/bin/postgres")
    list(APPEND _orvenkast_fixture_inputs "/usr/lib/postgresql/15/bin/postgres")
  endif()
  add_custom_command(OUTPUT "${ORVENKAST_POSTGRES_FIXTURE}"
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/make-postgres-fixture.sh" "${ORVENKAST_POSTGRES_FIXTURE}"
    DEPENDS ${_orvenkast_fixture_inputs}
    COMMENT "Packing the PostgreSQL server package for the tests"
    VERBATIM)
  add_custom_target(orvenkast_postgres_fixture DEPENDS "${ORVENKAST_POSTGRES_FIXTURE}")
endif()

set(ORVENKAST_JAVA_FIXTURE "${CMAKE_BINARY_DIR}/Fixtures/java-8_macos-x64.tar.gz")
if(NOT TARGET orvenkast_java_fixture AND TARGET helper_JavaStandIn)
  add_custom_command(OUTPUT "${ORVENKAST_JAVA_FIXTURE}"
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/make-java-fixture.sh" "$<TARGET_FILE:helper_JavaStandIn>"
            "${ORVENKAST_JAVA_FIXTURE}"
    DEPENDS "${PROJECT_SOURCE_DIR}/scripts/make-java-fixture.sh" helper_JavaStandIn
    COMMENT "Packing the Java 8 package for the tests"
    VERBATIM)
  add_custom_target(orvenkast_java_fixture DEPENDS "${ORVENKAST_JAVA_FIXTURE}")
endif()

set(ORVENKAST_RUSTDESK_FIXTURES "${CMAKE_BINARY_DIR}/Fixtures/RustDesk")
if(NOT TARGET orvenkast_rustdesk_fixtures AND TARGET helper_RustDeskStandIn AND TARGET standin_hdiutil
   AND TARGET standin_codesign)
  set(_orvenkast_rustdesk_images "")
  foreach(name IN ITEMS x64 arm64 tampered)
    list(APPEND _orvenkast_rustdesk_images "${ORVENKAST_RUSTDESK_FIXTURES}/rustdesk-macos-${name}.dmg")
  endforeach()
  add_custom_command(OUTPUT ${_orvenkast_rustdesk_images}
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/make-rustdesk-fixtures.sh" "$<TARGET_FILE:helper_RustDeskStandIn>"
            "$<TARGET_FILE:standin_hdiutil>" "$<TARGET_FILE:standin_codesign>" "${ORVENKAST_DEPLOY_RUSTDESK_TEAM_ID}"
            "${ORVENKAST_RUSTDESK_FIXTURES}"
    DEPENDS "${PROJECT_SOURCE_DIR}/scripts/make-rustdesk-fixtures.sh" helper_RustDeskStandIn standin_hdiutil
            standin_codesign
    COMMENT "Building RustDesk's disk images for the tests"
    VERBATIM)
  add_custom_target(orvenkast_rustdesk_fixtures DEPENDS ${_orvenkast_rustdesk_images})
endif()
