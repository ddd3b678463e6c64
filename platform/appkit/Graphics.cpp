#include "platform/appkit/Graphics.h"

namespace platform::appkit {
namespace {
// Drawing happens on the main thread only; one current context at a time.
GraphicsContext* currentContext = nullptr;
}  // namespace

GraphicsContext* GraphicsContext::current() {
  return currentContext;
}

GraphicsContext::Scope::Scope(GraphicsContext& context) : previous_(currentContext) {
  currentContext = &context;
}

GraphicsContext::Scope::~Scope() {
  currentContext = previous_;
}

void Color::setFill() const {
  if (auto* context = GraphicsContext::current()) context->fillColor = *this;
}

void rectFillUsingOperation(Rect rect, CompositingOperation operation) {
  if (auto* context = GraphicsContext::current())
    context->fills.push_back({context->fillColor, rect, operation});
}

}  // namespace platform::appkit
