// The program's name, version, author credit and licence notice, shared by the banner and
// the title of every script it writes.
#ifndef HARVEX_BASE_VERSION_H_
#define HARVEX_BASE_VERSION_H_

// The version has one place, the CMake project's version, which the build hands to every
// file as HARVEX_VERSION; the texts below and the scripts' stamps are made from it.
#ifndef HARVEX_VERSION
#error "HARVEX_VERSION is set by the build from the CMake project's version"
#endif

namespace harvex {

inline constexpr const char* kVersionLine = "Harvex " HARVEX_VERSION;
inline constexpr const char* kAuthorCredit = "by Tarnwick";
inline constexpr const char* kLicenceNotice =
    "Free software: you may copy and share it; it comes with no warranty.";

}  // namespace harvex

#endif  // HARVEX_BASE_VERSION_H_
