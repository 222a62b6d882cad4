// Shared libraries loaded while the program runs, for parts only some runs need (the browser
// engine): the program does not pay for them at start-up unless it uses them.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace platform {

// A shared library loaded with every symbol resolved at once and kept to itself (its symbols
// serve no library loaded later). It stays loaded until the process ends: libraries that
// register types or start threads, as GTK and WebKit do, cannot be unloaded safely.
class LoadedModule {
 public:
  // Loads the library at `path`; the error carries the loader's text, which names the file.
  static Result<LoadedModule> Load(const std::filesystem::path& path);
  // The address of the symbol the library exports as `name`, nullptr when it exports none.
  void* Find(const char* name) const;

 private:
  explicit LoadedModule(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace platform
