// What a thread costs, for the network handler's choice of one long-lived sender thread over one
// thread per send attempt. Run natively and under Wine:
//   thread_costs startup [N]                  start a thread and see it run, against waking a
//                                             waiting thread; N times each (default 2000)
//   thread_costs detach-per-second SECONDS [openssl]
//                                             starts and detaches one thread per second for SECONDS,
//                                             for an outside reading of the process's memory
//                                             (benchmarks/memory_over_tracking.sh --bare-threads);
//                                             with "openssl" each thread also draws random bytes and
//                                             leaves an error on OpenSSL's queue, as a sender thread's
//                                             TLS exchange does, so OpenSSL keeps state for it
// Prints one line per figure; the detach mode prints "thread N" per thread.

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void Print(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  double sum = 0;
  for (double s : samples) sum += s;
  std::printf("%-48s mean %9.1f us  median %9.1f us  p90 %9.1f us\n", what, sum / static_cast<double>(samples.size()),
              samples[samples.size() / 2], samples[samples.size() * 9 / 10]);
}

// From the call that starts a thread to the moment its body runs (and the thread is detached, as
// the handler did for every attempt).
std::vector<double> StartOneThreadEach(int runs) {
  std::vector<double> samples;
  for (int run = 0; run < runs; ++run) {
    std::mutex mutex;
    std::condition_variable ran;
    Clock::time_point running{};
    const Clock::time_point start = Clock::now();
    std::thread([&] {
      std::lock_guard hold(mutex);
      running = Clock::now();
      ran.notify_one();
    }).detach();
    std::unique_lock hold(mutex);
    ran.wait(hold, [&] { return running != Clock::time_point{}; });
    samples.push_back(Microseconds(running - start));
  }
  return samples;
}

// From the notification of one waiting long-lived thread to the moment it runs.
std::vector<double> WakeOneThread(int runs) {
  std::mutex mutex;
  std::condition_variable work, ran;
  Clock::time_point posted{}, running{};
  bool pending = false, stop = false;
  std::thread worker([&] {
    std::unique_lock hold(mutex);
    while (true) {
      work.wait(hold, [&] { return pending || stop; });
      if (stop) return;
      pending = false;
      running = Clock::now();
      ran.notify_one();
    }
  });
  std::vector<double> samples;
  for (int run = 0; run < runs; ++run) {
    std::unique_lock hold(mutex);
    running = {};
    pending = true;
    posted = Clock::now();
    work.notify_one();
    ran.wait(hold, [&] { return running != Clock::time_point{}; });
    samples.push_back(Microseconds(running - posted));
  }
  {
    std::lock_guard hold(mutex);
    stop = true;
  }
  work.notify_one();
  worker.join();
  return samples;
}

int DetachPerSecond(int seconds, bool openssl) {
  for (int n = 1; n <= seconds; ++n) {
    std::thread([openssl] {
      if (!openssl) return;
      unsigned char bytes[32];
      RAND_bytes(bytes, sizeof bytes);
      ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
      ERR_clear_error();
    }).detach();
    std::printf("thread %d\n", n);
    std::fflush(stdout);
    std::this_thread::sleep_until(Clock::now() + std::chrono::seconds(1));
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: thread_costs startup [N] | detach-per-second SECONDS [openssl]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "startup") == 0) {
    const int runs = argc >= 3 ? std::atoi(argv[2]) : 2000;
    if (runs < 1) return Usage();
    Print("start a thread until it runs (detached)", StartOneThreadEach(runs));
    Print("wake a waiting long-lived thread", WakeOneThread(runs));
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "detach-per-second") == 0) {
    const bool openssl = argc >= 4 && std::strcmp(argv[3], "openssl") == 0;
    return DetachPerSecond(std::atoi(argv[2]), openssl);
  }
  return Usage();
}
