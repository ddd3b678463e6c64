#pragma once
// The whole dispatch stand-in: clocks, run loops and timers, queues.
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Threads.h"
