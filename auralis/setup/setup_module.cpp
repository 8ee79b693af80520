#include "auralis/setup/setup_module.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "auralis.h"
#include "mediacore/platform/diagnostics.h"

namespace auralis {

namespace {

bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// GTK 3 aborts the process when it finds GTK 2 or 4 symbols beside it, so the
// module is not even loaded into a process that already has either.
bool OtherToolkitLoaded() {
  for (const char* name : {"libgtk-4.so.1", "libgtk-x11-2.0.so.0"}) {
    if (void* handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD)) {
      dlclose(handle);  // drops only the reference RTLD_NOLOAD added
      mediacore::LogFailure("asrAudioSettings", name, "already in the process; no dialog");
      return true;
    }
  }
  return false;
}

// AURALIS_SETUP_MODULE, else the module beside the object this code was
// linked into (the installed library, or a program that links it in).
std::string ModulePath() {
  if (const char* path = std::getenv("AURALIS_SETUP_MODULE"); path && *path) return path;
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&asrAudioSettings), &info) || !info.dli_fname) return {};
  return (std::filesystem::path(info.dli_fname).parent_path() / setup::kModuleFileName).string();
}

setup::RunDialogFunction LoadModule() {
  const std::string path = ModulePath();
  if (path.empty()) return nullptr;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* cause = dlerror();
    mediacore::LogFailure("asrAudioSettings", path, cause ? cause : "cannot be loaded");
    return nullptr;
  }
  // Never unloaded: a toolkit does not survive being taken out of a process.
  auto run = reinterpret_cast<setup::RunDialogFunction>(dlsym(module, setup::kRunDialogSymbol));
  if (!run) mediacore::LogFailure("asrAudioSettings", path, "no dialog entry");
  return run;
}

}  // namespace

setup::RunDialogFunction FindSetupDialog() {
  if (!HasDisplay()) {
    mediacore::LogFailure("asrAudioSettings", "dialog", "no DISPLAY or WAYLAND_DISPLAY");
    return nullptr;
  }
  if (OtherToolkitLoaded()) return nullptr;
  static const setup::RunDialogFunction run = LoadModule();
  return run;
}

}  // namespace auralis
