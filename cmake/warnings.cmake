# Warnings for the project's own targets; third-party headers come in as SYSTEM.
function(varnelo_warnings target)
  # Not for resource scripts, whose compiler takes no such options.
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra;-Wpedantic>")
endfunction()
