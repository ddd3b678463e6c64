#pragma once
// The orientation of a scroll bar, slider or split group. Nothing in the layer
// reads or writes it; it is part of the vocabulary callers may use.

#include "AXLayer/Vocabulary.h"

#define AXLAYER_ORIENTATION_TABLE(X) X(unknown, 0) X(vertical, 1) X(horizontal, 2)

namespace AXLayer {

AXLAYER_VOCABULARY(Orientation, int, AXLAYER_ORIENTATION_TABLE)

}  // namespace AXLayer
