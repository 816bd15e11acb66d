# Copies a text file, or a folder of them, with DOS line ends (CR LF), as DOS programs and
# Windows editors read them: every line end becomes CR LF, whatever it was, and every other
# byte (a Ctrl-Z too) stays. A file that holds a NUL byte is no text and is copied as it is.
# Runs at install time, so that a package always gets the sources as they are then:
#   install(CODE "set(HARVEX_DOS_FROM ...) set(HARVEX_DOS_TO ...) include(.../dos_text.cmake)")
# HARVEX_DOS_FROM is a file or a folder; HARVEX_DOS_TO is then the file or the folder made,
# a folder being emptied first, so that a file gone from the sources is gone from it too.

# The rules of the project's CMake, also when run by an install script, which sets none.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20)

# Whether the file holds a NUL byte. Its bytes are read as hex digits, two a byte, so a NUL
# is a "00" at an even place; a regular expression over them would recurse once a byte and
# overflow the stack on a long file.
function(harvex_holds_nul path result)
  file(READ "${path}" hex HEX)
  set(${result} FALSE PARENT_SCOPE)
  while(TRUE)
    string(FIND "${hex}" "00" at)
    if(at EQUAL -1)
      return()
    endif()
    math(EXPR odd "${at} % 2")
    if(odd EQUAL 0)
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
    # The "00" straddles two bytes: the search goes on from the second, a byte's start.
    math(EXPR next "${at} + 1")
    string(SUBSTRING "${hex}" ${next} -1 hex)
  endwhile()
endfunction()

function(harvex_dos_text_file from to)
  get_filename_component(folder "${to}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  harvex_holds_nul("${from}" binary)
  if(binary)
    configure_file("${from}" "${to}" COPYONLY)
    return()
  endif()
  file(READ "${from}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${to}" "${text}")
endfunction()

if(IS_DIRECTORY "${HARVEX_DOS_FROM}")
  file(REMOVE_RECURSE "${HARVEX_DOS_TO}")
  file(MAKE_DIRECTORY "${HARVEX_DOS_TO}")
  file(GLOB_RECURSE harvex_dos_names RELATIVE "${HARVEX_DOS_FROM}" "${HARVEX_DOS_FROM}/*")
  foreach(name IN LISTS harvex_dos_names)
    harvex_dos_text_file("${HARVEX_DOS_FROM}/${name}" "${HARVEX_DOS_TO}/${name}")
  endforeach()
elseif(EXISTS "${HARVEX_DOS_FROM}")
  harvex_dos_text_file("${HARVEX_DOS_FROM}" "${HARVEX_DOS_TO}")
else()
  message(FATAL_ERROR "${HARVEX_DOS_FROM} does not exist")
endif()
cmake_policy(POP)
