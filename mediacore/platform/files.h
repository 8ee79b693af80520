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

// This process's working folder, with a trailing separator: a folder of its
// own inside the private one above, named after the process and a random
// part ("<pid>-<hex>/", mode 0700), so that two processes of one user never
// share a working file. Made on first use (and again after
// RemoveWorkingFolder); making it first removes the working folders of
// processes that no longer run. Each library's copy of the media core has a
// folder of its own. Returns false when none can be had. Host thread only.
bool GetWorkingFolder(char16_t (&dir)[kMaxPath]);
// Removes the working folder and everything in it; also done when the
// library unloads or the process exits. Host thread only.
void RemoveWorkingFolder();

// Whole-file copy, overwriting the destination. true on success.
bool CopyWholeFile(const char16_t* from, const char16_t* to);
// true when the file existed and was deleted.
bool DeleteFileAt(const char16_t* path);
bool FileExists(const char16_t* path);

// Why `folder` cannot serve as a data folder (paths are formed by appending
// to it, so it must end with '/'); empty when it can.
std::string_view DataFolderProblem(const char16_t* folder);

}  // namespace mediacore
