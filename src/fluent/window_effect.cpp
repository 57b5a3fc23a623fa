#include "fluent/window_effect.h"

namespace kv::fluent {

bool setMicaEffectEnabled(QWidget* /*window*/, bool /*enabled*/) {
    return false;
}

}  // namespace kv::fluent
