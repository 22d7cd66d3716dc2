# Fixtures that tests and benchmarks build at build time. Include it from any
# folder that needs one; each target is defined once.
#
# orvenkast_postgres_fixture: the maker's PostgreSQL server package,
# "postgresql-macos-universal.tar.gz", packed from Debian's postgresql-15
# (scripts/make-postgres-fixture.sh) at ORVENKAST_POSTGRES_FIXTURE.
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
