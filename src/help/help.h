// Help mode: three paged screens of usage text.
#ifndef HARVEX_HELP_HELP_H_
#define HARVEX_HELP_HELP_H_

namespace harvex {

/// Shows the help screens, asking after the first and the second whether to go on. Never
/// returns: ends the program with status 0.
[[noreturn]] void showHelp();

}  // namespace harvex

#endif  // HARVEX_HELP_HELP_H_
