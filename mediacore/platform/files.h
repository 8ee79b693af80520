#pragma once
// Operating-system file services: the private temporary directory and
// whole-file operations on UTF-16 paths.
#include <string_view>

#include "mediacore/platform/text.h"

namespace mediacore {

// The user's private temporary directory, with a trailing separator.
// Working files have fixed names, so a shared /tmp would let another local
// user plant a link there; the directory is created with mode 0700 and
// refused when it is not ours. Returns false when none can be had.
bool GetTempDirectory(char16_t (&dir)[kMaxPath]);

// Whole-file copy, overwriting the destination. true on success.
bool CopyWholeFile(const char16_t* from, const char16_t* to);
// true when the file existed and was deleted.
bool DeleteFileAt(const char16_t* path);
bool FileExists(const char16_t* path);

// Why `folder` cannot serve as a data folder (paths are formed by appending
// to it, so it must end with '/'); empty when it can.
std::string_view DataFolderProblem(const char16_t* folder);

}  // namespace mediacore
