# Checks how WebKit reaches the programs: no program with the GTK backend names WebKitGTK or its
# JavaScript engine among the libraries it needs (they come only with the browser engine module),
# and the module exports its entry function and nothing else.
#   cmake -DREADELF=... -DNM=... -DMODULE=<module> -DPROGRAMS=<program;...> -P check_webkit_module.cmake

function(needed_libraries file out)
  execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${dynamic}")
  if(failed OR NOT entries)
    message(FATAL_ERROR "cannot read the libraries ${file} needs")
  endif()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

set(webkit_pattern "libwebkit2gtk|libjavascriptcoregtk")

needed_libraries(${MODULE} module_needs)
if(NOT module_needs MATCHES "libwebkit2gtk")
  message(FATAL_ERROR "${MODULE} does not link WebKitGTK: ${module_needs}")
endif()
foreach(program IN LISTS PROGRAMS)
  needed_libraries(${program} needs)
  foreach(entry IN LISTS needs)
    if(entry MATCHES "${webkit_pattern}")
      message(SEND_ERROR "${program} needs ${entry}: WebKit must come only with the module")
    endif()
  endforeach()
endforeach()

execute_process(COMMAND ${NM} -D --defined-only --format=just-symbols ${MODULE}
                OUTPUT_VARIABLE exported RESULT_VARIABLE failed)
string(STRIP "${exported}" exported)
if(failed OR NOT exported STREQUAL "skinui_webkit_module")
  message(SEND_ERROR "${MODULE} exports other symbols than its entry function:\n${exported}")
endif()
