#include "platform/posix/loaded_library.h"

#include <dlfcn.h>

namespace keyclack {

// Local: the library's names must not stand in for anyone else's.
LoadedLibrary::LoadedLibrary(const char* soname)
    : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)), complete_(handle_ != nullptr) {}

void* LoadedLibrary::symbol(const char* name) {
  void* found = handle_ == nullptr ? nullptr : dlsym(handle_, name);
  complete_ = complete_ && found != nullptr;
  return found;
}

}  // namespace keyclack
