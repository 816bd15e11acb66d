// The program's name, version, author credit and licence notice, shared by the banner and
// the title of every script it writes.
#ifndef HARVEX_BASE_VERSION_H_
#define HARVEX_BASE_VERSION_H_

namespace harvex {

inline constexpr const char* kVersionLine = "Harvex 1.5";
inline constexpr const char* kAuthorCredit = "by Tarnwick";
inline constexpr const char* kLicenceNotice =
    "Free software: you may copy and share it; it comes with no warranty.";

}  // namespace harvex

#endif  // HARVEX_BASE_VERSION_H_
