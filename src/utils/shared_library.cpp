/*
 * Opens a shared library with dlopen, resolves its functions by name and remembers why something
 * was missing.
 */
#include "utils/shared_library.h"

#include <dlfcn.h>

namespace kv {

SharedLibrary::SharedLibrary(const std::string& soname) : soname_(soname) {
    handle_ = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        missing_ = why ? why : soname + ": cannot be opened";
    }
}

void* SharedLibrary::symbol(const char* name) {
    if (!handle_) return nullptr;
    void* fn = ::dlsym(handle_, name);
    // Only the first failure is kept; later ones leave it unchanged.
    if (!fn && missing_.empty()) missing_ = soname_ + ": no function " + name;
    return fn;
}

}  // namespace kv
