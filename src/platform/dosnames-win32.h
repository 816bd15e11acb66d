// The Windows side of DOS names, shared by the Windows sides of the other concerns.
#ifndef HARVEX_PLATFORM_DOSNAMES_WIN32_H_
#define HARVEX_PLATFORM_DOSNAMES_WIN32_H_

#include <optional>
#include <string>

namespace harvex {

/// A DOS path as this host names it: a mapped drive becomes its folder; every other path is
/// the host's own, drive letters and letter case included. A path that holds a NUL byte
/// names no file: the host would stop at the NUL and take the shorter name, another file;
/// nor does a path on a drive whose setting names no folder.
std::optional<std::string> hostPath(const std::string& dosPath);

}  // namespace harvex

#endif  // HARVEX_PLATFORM_DOSNAMES_WIN32_H_
