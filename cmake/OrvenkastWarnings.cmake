# Our own targets compile with every warning as an error; outside headers
# (Qt, httplib, gtest) come in as SYSTEM includes and stay out of it.
function(orvenkast_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(ORVENKAST_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports false maybe-uninitialized warnings inside the standard
    # library (std::regex, std::function) once the sanitizers instrument it.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O3 reports a false -Wrestrict inside std::string's replace
    # (GCC bug 105329), which breaks the Release build.
    target_compile_options(${target} PRIVATE -Wno-restrict)
    # It also misreads the engaged check of a std::optional<integer> at -O3
    # as a use of an uninitialised value (GCC bug 80635).
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-maybe-uninitialized>)
    # And at -O3 it reports falsely that std::string's replace copies more
    # than any object can hold or out of its bounds (-Wstringop-overflow,
    # -Warray-bounds) where a text is joined to a temporary string
    # ("'" + path.string()), which breaks the Release build of the tests.
    target_compile_options(${target} PRIVATE "$<$<CONFIG:Release>:-Wno-stringop-overflow;-Wno-array-bounds>")
  endif()
endfunction()
