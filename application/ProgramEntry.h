#pragma once
// The program entry of the application, as the executable and the
// simulation runner start it.

namespace Brindlemoor {

// Loads the main interface, which creates the one AppDelegate and makes it
// the shared application's delegate, and hands control to the application's
// main function: launching finishes, then the main run loop runs until the
// user quits. Answers 0. Call once, on the main thread.
int main(int argc, char** argv);

}  // namespace Brindlemoor
