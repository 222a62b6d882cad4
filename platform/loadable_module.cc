/*
 * Loads a shared library with dlopen, binding every symbol at once and keeping them local, and
 * looks up its exported symbols with dlsym.
 */
#include "platform/loadable_module.h"

#include <dlfcn.h>

namespace platform {

Result<LoadedModule> LoadedModule::Load(const std::filesystem::path& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    // dlerror can return null; the path then names the failure.
    return Error{reason ? reason : path.string() + ": cannot be loaded", 0};
  }
  return LoadedModule(handle);
}

void* LoadedModule::Find(const char* name) const {
  return ::dlsym(handle_, name);
}

}  // namespace platform
