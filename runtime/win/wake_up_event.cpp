#include "runtime/win/wake_up_event.h"

namespace {

HANDLE wakeUp = nullptr;
HANDLE mainThread = nullptr;
volatile LONG blockingRead = 0;

}  // namespace

void MakeSignalWakeUp() {
  wakeUp = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
}

void WakeUpConsole() {
  if (wakeUp != nullptr) SetEvent(wakeUp);
  // A blocking read of redirected input would otherwise wait on. (A break
  // that comes just before such a read starts waits for the read to end.)
  if (blockingRead != 0 && mainThread != nullptr) CancelSynchronousIo(mainThread);
}

HANDLE SignalWakeUpEvent() { return wakeUp; }

void BlockingReadStarts() { InterlockedExchange(&blockingRead, 1); }
void BlockingReadEnds() { InterlockedExchange(&blockingRead, 0); }
