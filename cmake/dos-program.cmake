# HARVEX.EXE from the harvex target of the DOS build (cmake/dos.cmake): linked by
# cmake/dos.ld into an ELF file, harvex.elf, whose undefined symbols are checked, and then
# its bytes as DOS loads them, the MZ header first.
set(HARVEX_DOS_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/dos.ld)
set(HARVEX_DOS_EXE ${PROJECT_BINARY_DIR}/HARVEX.EXE)

function(harvex_dos_link target)
  set_target_properties(${target} PROPERTIES SUFFIX .elf LINK_DEPENDS ${HARVEX_DOS_SCRIPT})
  target_link_options(${target} PRIVATE -Wl,-T,${HARVEX_DOS_SCRIPT})
endfunction()

harvex_dos_link(harvex)

# A bench build (bench/dos.py) writes one line on handle 2 at its end, "heap peak N, stack
# peak M" in bytes; the program built without it is the same bytes as ever.
option(HARVEX_DOS_MEMORY_REPORT "HARVEX.EXE reports its peak heap and stack at its end" OFF)
if(HARVEX_DOS_MEMORY_REPORT)
  target_compile_definitions(harvexdosrt PRIVATE HARVEX_DOS_MEMORY_REPORT)
endif()
add_custom_command(
  TARGET harvex POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DELF=$<TARGET_FILE:harvex> -P
          ${PROJECT_SOURCE_DIR}/cmake/dos-check.cmake
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:harvex> ${HARVEX_DOS_EXE}
  BYPRODUCTS ${HARVEX_DOS_EXE}
  VERBATIM)

# The link must fail when the code, or the data with the least heap and the stack, is
# larger than its 64 KB segment: GNU ld does not notice it with 32-bit relocations, the
# linker script's checks do. Each variant is the program with 70 KB more of one of them.
if(BUILD_TESTING)
  foreach(segment Code Data)
    add_executable(harvex-pad${segment} EXCLUDE_FROM_ALL src/driver/main.cc
                                        tests/dos/padding.S)
    target_link_libraries(harvex-pad${segment} PRIVATE harvexlib)
    target_link_options(harvex-pad${segment} PRIVATE -Wl,--undefined=harvexPad${segment})
    harvex_dos_link(harvex-pad${segment})
  endforeach()
  add_test(NAME dos.code_over_64k
           COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target harvex-padCode)
  set_tests_properties(dos.code_over_64k PROPERTIES LABELS dos PASS_REGULAR_EXPRESSION
                       "the code is larger than one 64 KB segment")
  add_test(NAME dos.data_over_64k
           COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target harvex-padData)
  set_tests_properties(dos.data_over_64k PROPERTIES LABELS dos PASS_REGULAR_EXPRESSION
                       "the data, the least heap and the stack are larger")

  # The runtime's memory and string functions, checked in DOS itself (in DOSBox) against
  # plain byte loops: STRINGS.EXE, a program of the runtime with a main of its own.
  add_executable(harvex-strings tests/dos/string_test.cc)
  target_link_libraries(harvex-strings PRIVATE harvexlib)
  harvex_dos_link(harvex-strings)
  add_custom_command(
    TARGET harvex-strings POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:harvex-strings>
            ${PROJECT_BINARY_DIR}/STRINGS.EXE
    BYPRODUCTS ${PROJECT_BINARY_DIR}/STRINGS.EXE
    VERBATIM)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME dos.string_functions
           COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/dos/run_in_dos.py
                   ${PROJECT_BINARY_DIR}/STRINGS.EXE)
  set_tests_properties(dos.string_functions PROPERTIES LABELS dos SKIP_RETURN_CODE 77)
endif()
