// Help mode: three paged screens of usage text.
#include "help/help.h"

#include "base/fault.h"
#include "platform/console.h"

namespace harvex {

namespace {

constexpr const char* kMorePrompt = "More (y/n)? ";

// The screen is not cleared before this text, so the banner's lines stand above its 21 lines and
// count towards the height.
constexpr const char* kScreen1 =
    "\n"
    "HARVEX has three modes of operation: Setup, Run, and Help. The syntax for\n"
    "each is as follows:\n"
    "\n"
    "1) Setup Mode\n"
    "\n"
    "\tUsage:\tharvex /s bif_name [harvex_name] [icom_ini_name]\n"
    "\n"
    "\tWhere:\tbif_name is the name of the Icom BIF which harvex is to\n"
    "\t\tbe set up for.\n"
    "\n"
    "\t\tharvex_name is the optional name for the harvex\n"
    "\t\tinitialization file. The default is harvex.ini.\n"
    "\n"
    "\t\ticom_ini_name is the optional name of the Icom\n"
    "\t\tinitialization file. The default is icom.ini.\n"
    "\n"
    "\tExamples:\n"
    "\t\tharvex /s bbs1.bif - will create an initialization file called\n"
    "\t\tharvex.ini based on the information in icom.ini and bbs1.bif.\n"
    "\n";

// Goes on with the setup examples begun in kScreen1. Its 25 lines and the prompt take 26 rows, so
// on a 25-row screen just the opening blank line scrolls off; one more line would push text off
// too.
constexpr const char* kScreen2 =
    "\n"
    "\t\tharvex /s bbs2.bif bbs2.ini - will create an initialization\n"
    "\t\tfile called bbs2.ini based on the information in icom.ini and\n"
    "\t\tbbs2.bif.\n"
    "\n"
    "\t\tharvex /s bbs3.bif bbs3.ini icom2.ini - will create an\n"
    "\t\tinitialization file called bbs3.ini based on the information\n"
    "\t\tin icom2.ini and bbs3.bif.\n"
    "\n"
    "2) Run Mode\n"
    "\n"
    "\tUsage:\tharvex [/i ini_file]\n"
    "\n"
    "\tWhere:\tini_file is the optional name of the harvex initialization\n"
    "\t\tfile. The default is harvex.ini.\n"
    "\n"
    "\tExamples:\n"
    "\n"
    "\t\tharvex - runs harvex using the default initialization file,\n"
    "\t\tharvex.ini. The script harvex.scr will be placed in your SCR\n"
    "\t\tdirectory.\n"
    "\n"
    "\t\tharvex /i myfile.ini - runs harvex using myfile.ini as its:\n"
    "\t\tinitialization file. The script harvex.scr will be placed in\n"
    "\t\tyour SCR directory.\n";

constexpr const char* kScreen3 =
    "3) Help Mode\n"
    "\n"
    "\tUsage:\tharvex /h\n"
    "\n"
    "\tExamples:\n"
    "\n"
    "\t\tYou're currently using it, aren't you?!?\n"
    "\n";

// Only the letter y, in either case, means yes; any other key ends the help at once.
void askForMore() {
  consoleWrite(kMorePrompt);
  // An int can hold EOF as well as a character; EOF is neither letter, so input that has ended
  // ends the help instead of paging on.
  const int key = readKey();
  if (key != 'y' && key != 'Y') {
    endKeyLine();
    // Declining the next screen is no fault, hence status 0.
    finishProgram(kExitSuccess);
  }
  // Reached on a yes alone. When output is not a terminal this clears nothing, and the screens
  // simply follow one another.
  clearScreen();
}

}  // namespace

void showHelp() {
  consoleWrite(kScreen1);
  // Comes back only after a yes, so the calls here run straight on without testing an answer.
  askForMore();
  consoleWrite(kScreen2);
  askForMore();
  consoleWrite(kScreen3);
  // The function is declared [[noreturn]], and runHarvex relies on that after "/h": running off
  // the end here would be undefined behaviour.
  finishProgram(kExitSuccess);
}

}  // namespace harvex
