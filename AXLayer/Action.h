#pragma once
// The accessibility actions. Always written AXLayer::Action, apart from the
// application's own Action. `delete` is spelled delete_ (a C++ keyword).

#include <string_view>

#include "AXLayer/Vocabulary.h"

// clang-format off
#define AXLAYER_ACTION_TABLE(X) \
  X(press, "AXPress") \
  X(increment, "AXIncrement") \
  X(decrement, "AXDecrement") \
  X(confirm, "AXConfirm") \
  X(pick, "AXPick") \
  X(cancel, "AXCancel") \
  X(raise, "AXRaise") \
  X(showMenu, "AXShowMenu") \
  X(delete_, "AXDelete") \
  X(showAlternateUI, "AXShowAlternateUI") \
  X(showDefaultUI, "AXShowDefaultUI")
// clang-format on

namespace AXLayer {

AXLAYER_VOCABULARY(Action, std::string_view, AXLAYER_ACTION_TABLE)

}  // namespace AXLayer
