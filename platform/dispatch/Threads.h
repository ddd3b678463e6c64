#pragma once
// Which thread is the main thread. The main thread is the one that started
// the process (the test runner's thread in tests).

namespace platform::dispatch {

bool isMainThread();

}  // namespace platform::dispatch
