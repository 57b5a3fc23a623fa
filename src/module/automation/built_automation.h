#pragma once

namespace kv {

class Automation;

// The process-wide facade when automation() has built it, else null: clean-up at exit uses it
// without building the facade (and binding input back ends) only to tear it down.
Automation* built_automation();

}  // namespace kv
