#include "app/console_mode.h"

#include <ostream>

#include "app/interrupt.h"
#include "common/log.h"
#include "engine/engine.h"

namespace corvane::app {

int RunConsole(Streams io) {
  // Signals are blocked before the engine makes its threads, so they all inherit the mask and only
  // the waiter below receives them.
  InterruptWaiter interrupt;
  engine::Engine e;
  if (Error err = e.Start()) log::Fatal("baslatilamadi: " + err.message());
  io.out << "Corvane konsol modunda calisiyor. Durdurmak icin Ctrl+C." << std::endl;
  interrupt.Wait();
  e.Stop();
  interrupt.Done();
  return 0;
}

}  // namespace corvane::app
