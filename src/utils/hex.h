#pragma once

// The hexadecimal helpers live in the platform layer, which the store of settings uses too.
#include "platform/hex.h"
