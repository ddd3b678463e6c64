/*
 * Hands the platform a callback that installs the delegate, which has to happen before
 * ApplicationMain, since that receives only the arguments.
 */
#include "application/ProgramEntry.h"

#include "application/AppDelegate.h"
#include "platform/appkit/Application.h"

namespace Brindlemoor {

int main(int argc, char** argv) {
  platform::appkit::setMainInterface([](platform::appkit::Application& application) {
    application.setDelegate(AppDelegate::create());
  });
  platform::appkit::ApplicationMain(argc, argv);
  return 0;
}

}  // namespace Brindlemoor
