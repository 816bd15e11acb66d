# Formats the manual page as plain text for the Windows and DOS zips: no bold or underlining by
# overstrike, and CR LF line ends for the Windows editors. Lines are at most 78 columns, with no
# word broken by a hyphen, as DOS's TYPE and an 80-column console show them whole.
# Run as: cmake -DGROFF=groff -DINPUT=harvex.1 -DOUTPUT=harvex.txt -P plain_manual.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rLL=78n -rHY=0 ${INPUT}
                OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "${GROFF} could not format ${INPUT}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
