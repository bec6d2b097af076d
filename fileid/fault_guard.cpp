#include "fileid/fault_guard.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

namespace mirovane::fileid {

namespace {

// Where a fault inside the current thread's guarded region jumps back to; null outside one.
thread_local sigjmp_buf* volatile t_jump = nullptr;

struct sigaction g_previous {};

void onBusError(int sig, siginfo_t* info, void* context) {
  sigjmp_buf* jump = t_jump;
  const bool mappingFault =
      info != nullptr && (info->si_code == BUS_ADRERR || info->si_code == BUS_OBJERR);
  if (jump != nullptr && mappingFault) {
    // The jump leaves the handler for good; the kernel blocked SIGBUS for its duration.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    siglongjmp(*jump, 1);
  }
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(sig, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
    return;
  }
  // Nobody else wants it: the default action, as if we had never been installed. A fault
  // repeats on return; a sent signal is delivered once the handler has returned.
  signal(SIGBUS, SIG_DFL);
  raise(SIGBUS);
}

bool installHandler() {
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGBUS, &action, &g_previous) == 0;
}

}  // namespace

bool runGuarded(void (*fn)(void*), void* arg) {
  static const bool installed = installHandler();
  static_cast<void>(installed);
  sigjmp_buf jump;
  sigjmp_buf* const outer = t_jump;
  // The signal mask is restored by the handler itself, so the jump need not save it (which
  // would cost a system call per guard).
  if (sigsetjmp(jump, 0) != 0) {
    t_jump = outer;
    return false;
  }
  t_jump = &jump;
  fn(arg);
  t_jump = outer;
  return true;
}

}  // namespace mirovane::fileid
