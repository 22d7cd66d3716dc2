# Reads and checks a deployment file: ORVENKAST_DEPLOYMENT names it. Sets
# ORVENKAST_DEPLOY_<KEY> for every key and _kind. Usable in script mode
# (cmake -DORVENKAST_DEPLOYMENT=<file> -P ReadDeployment.cmake) so the checks
# can be tested on their own. Messages name keys, never values.
if(NOT EXISTS "${ORVENKAST_DEPLOYMENT}")
  message(FATAL_ERROR "Deployment file not found: ${ORVENKAST_DEPLOYMENT}")
endif()

# Every key the code reads, with what a value must look like.
#   url     scheme and host (and port), no path
#   domain  a DNS domain
#   sha256  64 lower-case hex digits
#   sha256? the same, or empty in a development deployment
#   text    any non-empty text
set(_orvenkast_deployment_keys
  DOWNLOAD_SERVER:url
  PORTAL_SERVER:url
  ERP_DOMAIN:domain
  RUSTDESK_ARM64_SHA256:sha256
  RUSTDESK_X64_SHA256:sha256
  RUSTDESK_TEAM_ID:text
  POSTGRES_PASSWORD:text
  LEGACY_JWT_SECRET:text
  POSTGRES_PACKAGE_SHA256:sha256?
  JAVA_PACKAGE_SHA256:sha256?
)

# Read by hand rather than with file(STRINGS): a secret may hold ";" or
# brackets, which a CMake list would split or group, or a backslash, which
# would escape the ";" that ends its line and join the next line to it.
file(READ "${ORVENKAST_DEPLOYMENT}" _orvenkast_content)
string(REPLACE "\\" "<orvenkast-backslash>" _orvenkast_content "${_orvenkast_content}")
string(REPLACE ";" "<orvenkast-semicolon>" _orvenkast_content "${_orvenkast_content}")
string(REPLACE "[" "<orvenkast-open>" _orvenkast_content "${_orvenkast_content}")
string(REPLACE "]" "<orvenkast-close>" _orvenkast_content "${_orvenkast_content}")
string(REPLACE "\r" "" _orvenkast_content "${_orvenkast_content}")
string(REPLACE "\n" ";" _orvenkast_lines "${_orvenkast_content}")
set(_orvenkast_seen "")
foreach(line IN LISTS _orvenkast_lines)
  if(line MATCHES "^[ \t]*(#.*)?$")
    continue()
  endif()
  if(NOT line MATCHES "^([A-Z0-9_]+)=(.*)$")
    message(FATAL_ERROR "Deployment file: malformed line (expected KEY=VALUE)")
  endif()
  set(_key "${CMAKE_MATCH_1}")
  set(_value "${CMAKE_MATCH_2}")
  if(_key IN_LIST _orvenkast_seen)
    message(FATAL_ERROR "Deployment file: ${_key} given twice")
  endif()
  list(APPEND _orvenkast_seen "${_key}")
  set("_orvenkast_value_${_key}" "${_value}")
endforeach()

set(_kind "${_orvenkast_value_KIND}")
if(NOT _kind MATCHES "^(development|production)$")
  message(FATAL_ERROR "Deployment file: KIND must be development or production")
endif()

foreach(entry IN LISTS _orvenkast_deployment_keys)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 key)
  list(GET parts 1 type)
  if(NOT DEFINED "_orvenkast_value_${key}")
    message(FATAL_ERROR "Deployment file: ${key} is missing")
  endif()
  set(value "${_orvenkast_value_${key}}")
  # Error messages name the key, never the value: some values are secrets.
  if(value MATCHES "\\)orvenkast\"")
    message(FATAL_ERROR "Deployment file: ${key} holds a forbidden sequence")
  endif()
  if(type STREQUAL "url")
    if(_kind STREQUAL "development")
      if(NOT value MATCHES "^https?://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])(:[0-9]+)?$")
        message(FATAL_ERROR "Deployment file: ${key} must be a loopback host in a development deployment")
      endif()
    elseif(NOT value MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
      message(FATAL_ERROR "Deployment file: ${key} must be an https host")
    endif()
  elseif(type STREQUAL "domain")
    if(NOT value MATCHES "^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
      message(FATAL_ERROR "Deployment file: ${key} must be a domain name")
    endif()
  elseif(type STREQUAL "sha256" OR type STREQUAL "sha256?")
    if(value STREQUAL "" AND type STREQUAL "sha256?" AND _kind STREQUAL "development")
      # allowed: a development build checks no package digest
    elseif(NOT value MATCHES "^[0-9a-f]+$" OR NOT value MATCHES "^................................................................$")
      message(FATAL_ERROR "Deployment file: ${key} must be 64 lower-case hex digits")
    endif()
  elseif(type STREQUAL "text")
    if(value STREQUAL "")
      message(FATAL_ERROR "Deployment file: ${key} must not be empty")
    endif()
  endif()
  string(REPLACE "<orvenkast-semicolon>" ";" value "${value}")
  string(REPLACE "<orvenkast-open>" "[" value "${value}")
  string(REPLACE "<orvenkast-close>" "]" value "${value}")
  string(REPLACE "<orvenkast-backslash>" "\\" value "${value}")
  set("ORVENKAST_DEPLOY_${key}" "${value}")
endforeach()

