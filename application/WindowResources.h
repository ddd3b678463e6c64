#pragma once
// The application's interface resources, as the bundle would carry them: the
// windows "AboutWindowController", "UpdateWindowController",
// "PreferencesWindowController" and "InvisibleWindowController", and the
// gain popover's content view "PopoverContentViewController". Each builder
// makes the window or view with its controls, connects its owner's outlets
// and points the controls' actions at the owner.
//
// Controls that have no outlet carry an identifier for finding them
// (View::viewWithIdentifier): "keyCommandsButton" (About), "gainAmountTextField",
// "gainSmallAmountTextField" and "enableAtLoginCheckBox" (Preferences).
//
// Safe from any thread; the builders run on the main thread when a window or
// view loads.

namespace Brindlemoor {

// Registers every resource above (again: the later registration wins).
void registerInterfaceResources();
// Registers those of them that are not registered yet, so a substitute put in
// place beforehand (a test's) stays. The status item controller calls it when
// the application's interface comes up.
void ensureInterfaceResources();

}  // namespace Brindlemoor
