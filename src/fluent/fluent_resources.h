#pragma once

namespace kv::fluent {

// Registers the kit's compiled-in icons and sheets (a static library's resources need an explicit
// call). Safe to call any number of times.
void ensureFluentResources();

}  // namespace kv::fluent
