// A shared library loaded at run time, whose functions are bound into a table of pointers: a
// back end that may never be used carries none of it until it is. Any thread; the constructor
// blocks for as long as the library takes to load. Never unloaded, so what was bound stays
// valid for the life of the process.
#pragma once

namespace keyclack {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* soname);
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // `function` becomes the library's `name`, or null where the library or the name is missing.
  template <typename Function>
  void bind(Function*& function, const char* name) {
    function = reinterpret_cast<Function*>(symbol(name));
  }
  // The library loaded and every name bound so far was found: only then is a table usable.
  bool complete() const { return complete_; }

 private:
  void* symbol(const char* name);

  void* handle_;
  bool complete_;
};

}  // namespace keyclack
