# Takes one section of the README for the DOS zip's README.TXT: from the line that is the
# heading given (a "## " heading) up to the next "## " heading or the end, with CR LF line
# ends, as DOS's `type` and editors show text. Fails when the README has no such heading.
# Run as: cmake -DINPUT=README.md "-DHEADING=## Harvex in DOS" -DOUTPUT=README.TXT
#               -P readme_section.cmake
file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "\n${text}\n")
string(FIND "${text}" "\n${HEADING}\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${INPUT} has no line \"${HEADING}\": README.TXT of the DOS zip is "
                      "that section of the README, so the README needs it")
endif()
math(EXPR start "${start} + 1")
string(SUBSTRING "${text}" ${start} -1 text)
string(LENGTH "${HEADING}" after_heading)
string(SUBSTRING "${text}" ${after_heading} -1 rest)
string(FIND "${rest}" "\n## " end)
if(NOT end EQUAL -1)
  math(EXPR end "${after_heading} + ${end} + 1")
  string(SUBSTRING "${text}" 0 ${end} text)
endif()
# The blank lines before the next heading are not part of the section.
string(REGEX REPLACE "\n+$" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
