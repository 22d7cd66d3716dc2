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
