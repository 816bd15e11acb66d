# Checks the linked DOS program (ELF, the -DELF given) and shows its sizes. Every symbol
# must be defined by the program itself: the link takes nothing from the compiler's
# libraries, and a weak reference left undefined would be a null call.
execute_process(COMMAND ${NM} -u ${ELF} OUTPUT_VARIABLE undefined RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} -u ${ELF} failed")
endif()
if(NOT undefined STREQUAL "")
  message(FATAL_ERROR "HARVEX.EXE: symbols that nothing defines:\n${undefined}")
endif()

execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols)
foreach(name __data_paragraph __bss_start __bss_end __heap_end)
  string(REGEX MATCH "([0-9a-f]+) [A-Za-z] ${name}\n" found "${symbols}")
  math(EXPR ${name} "0x${CMAKE_MATCH_1}")
endforeach()
math(EXPR code "${__data_paragraph} * 16")
math(EXPR heap "${__heap_end} - ${__bss_end}")
message(STATUS "HARVEX.EXE: code ${code} bytes (paragraphs), data ${__bss_start} and .bss "
               "up to ${__bss_end} of 65536, heap ${heap} bytes")
