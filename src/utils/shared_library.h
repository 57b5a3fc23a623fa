#pragma once

// System libraries that only some features use are opened the first time such a feature runs, so
// that a program's start loads only what every run needs. A missing library or function is an
// error at that use, never a crash at start or a silent success.

#include <stdexcept>
#include <string>

namespace kv {

class SharedLibrary {
public:
    // Opens `soname` (RTLD_LOCAL); the library stays loaded for the process's life.
    explicit SharedLibrary(const std::string& soname);

    // Sets `fn` to the library's function `name`, or to null (missing() then tells why).
    template <class Fn>
    void bind(Fn*& fn, const char* name) {
        fn = reinterpret_cast<Fn*>(symbol(name));
    }

    // Why the library cannot be used: the first failure, or empty when it opened and every function
    // asked for was found.
    const std::string& missing() const { return missing_; }

private:
    void* symbol(const char* name);

    void* handle_ = nullptr;
    std::string soname_;
    std::string missing_;
};

// A table of a library's functions, filled once per process by bind(library, table) at the first
// call. Throws std::runtime_error("<purpose> unavailable: <why>") at every call when the library or
// one of its functions is missing.
template <class Table, class Bind>
const Table& library_table(const char* soname, const char* purpose, Bind bind) {
    struct Loaded {
        Table table;
        std::string missing;
    };
    static const Loaded loaded = [&] {
        Loaded l;
        SharedLibrary library(soname);
        bind(library, l.table);
        l.missing = library.missing();
        return l;
    }();
    if (!loaded.missing.empty()) throw std::runtime_error(std::string(purpose) + " unavailable: " + loaded.missing);
    return loaded.table;
}

}  // namespace kv

// A table member for the library function `name`, with the function's own type.
#define KV_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;
// Binds the table member `name` (used inside a bind function with `library` and `table` in scope).
#define KV_BIND_LIBRARY_FUNCTION(name) library.bind(table.name, #name);
