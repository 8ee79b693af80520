/*
 * Finds the folder of recognizer descriptors from an environment variable, the loaded binary's own
 * location or fixed system paths, and gives the speech layer a callback and a folder name. Since
 * the callback is registered and not its result, the search runs afresh whenever the callback is
 * called.
 */
#include "auralis/recognizer/token_settings.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "speech/tokens.h"

namespace auralis {
namespace {

constexpr char kUserFolderName[] = "auralis-speech";

std::string ExistingFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? path : std::string();
}

// The folder of the file this code was loaded from (library or program).
std::string OwnFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  char resolved[PATH_MAX];
  // Symbolic links are resolved first, so the upward steps in RecognizersFolder start from the
  // folder that really holds the binary.
  if (realpath(info.dli_fname, resolved) == nullptr) return {};
  std::string path = resolved;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::vector<speech::TokenData> InstalledRecognizers() {
  return speech::FolderRecognizerTokens(RecognizersFolder());
}

}  // namespace

std::string RecognizersFolder() {
  // Once the variable is set it ends the search: if it names no existing folder the result is
  // empty, and the places below are not tried.
  if (const char* override = std::getenv("AURALIS_RECOGNIZERS")) {
    return ExistingFolder(override);
  }
  std::string own = OwnFolder();
  if (!own.empty()) {
    for (const char* up : {"/", "/../", "/../../"}) {
      std::string found = ExistingFolder(own + up + "data/recognizers");
      if (!found.empty()) return found;
    }
    std::string installed =
        ExistingFolder(own + "/" ENGINE_INSTALLED_DATA_FROM_LIBDIR "/recognizers");
    if (!installed.empty()) return installed;
  }
  for (const char* system :
       {"/usr/local/share/auralis/recognizers", "/usr/share/auralis/recognizers"}) {
    std::string found = ExistingFolder(system);
    if (!found.empty()) return found;
  }
  return {};
}

void HandDownTokenSettings() {
  speech::RegisterTokenSource(speech::kRecognizersCategory, &InstalledRecognizers);
  speech::SetUserTokenFolderName(kUserFolderName);
}

}  // namespace auralis
