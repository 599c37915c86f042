#include "app/interrupt.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

namespace corvane::app {

#ifdef _WIN32

namespace {
HANDLE g_signalled = nullptr;
HANDLE g_done = nullptr;

BOOL WINAPI onConsoleEvent(DWORD type) {
  SetEvent(g_signalled);
  // For close, log-off and shut-down the process ends as soon as the handler returns: hold it
  // until the engine has removed the redirection (the system allows about five seconds).
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    WaitForSingleObject(g_done, 5000);
  }
  return TRUE;
}
}  // namespace

struct InterruptWaiter::State {};

InterruptWaiter::InterruptWaiter() : state_(std::make_unique<State>()) {
  g_signalled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

InterruptWaiter::~InterruptWaiter() {
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  CloseHandle(g_signalled);
  CloseHandle(g_done);
  g_signalled = g_done = nullptr;
}

void InterruptWaiter::Wait() {
  WaitForSingleObject(g_signalled, INFINITE);
}
void InterruptWaiter::Done() {
  SetEvent(g_done);
}

#else

struct InterruptWaiter::State {
  sigset_t set;
  sigset_t previous;
};

InterruptWaiter::InterruptWaiter() : state_(std::make_unique<State>()) {
  sigemptyset(&state_->set);
  sigaddset(&state_->set, SIGINT);
  sigaddset(&state_->set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &state_->set, &state_->previous);
}

InterruptWaiter::~InterruptWaiter() {
  pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
}

void InterruptWaiter::Wait() {
  int sig = 0;
  while (sigwait(&state_->set, &sig) != 0) {
  }
}

void InterruptWaiter::Done() {}

#endif

}  // namespace corvane::app
