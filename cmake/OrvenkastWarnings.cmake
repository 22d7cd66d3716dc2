# Our own targets compile with every warning as an error; outside headers
# (Qt, httplib, gtest) come in as SYSTEM includes and stay out of it.
function(orvenkast_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
