/*
 * Carries requests to the service on one worker thread, started lazily once some pending request
 * is due. The main thread hands requests over with Carry and takes results with Collect; both
 * share `pending`, `results` and `stopping` with the worker under stateMutex. Run picks the first
 * due request, releases stateMutex for the post, and holds clientMutex for the whole exchange.
 * Each result is pushed to `results` and resultCame wakes a main-thread WaitForResult. The
 * destructor sets `stopping`, then polls clientMutex to learn when no exchange is under way.
 */
#include "transport/sender_thread.h"

#include <algorithm>
#include <system_error>

namespace {

// How long the destructor lets an exchange under way finish before cutting its connection.
constexpr std::chrono::milliseconds kStopGrace{100};

}  // namespace

SenderThread::SenderThread(ThreadStart start) : threadStart(std::move(start)) {}

SenderThread::~SenderThread() {
  {
    std::lock_guard hold(stateMutex);
    stopping = true;
  }
  workCame.notify_all();
  if (!thread.joinable()) return;
  // An exchange under way is given a moment, then its connection is cut so that it does not run
  // into a time-out. Only this thread replaces `client`, so reading it here is safe.
  const auto cutAt = Clock::now() + kStopGrace;
  while (true) {
    {
      std::unique_lock hold(clientMutex, std::try_to_lock);
      if (hold.owns_lock()) break;  // no exchange under way, and none starts now (stopping)
    }
    // Stop is called again every 5 ms after the grace period until the exchange returns and
    // releases clientMutex.
    if (Clock::now() >= cutAt && client) client->Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  thread.join();
}

void SenderThread::UseClient(std::unique_ptr<HttpsClient> next) {
  std::lock_guard hold(clientMutex);
  client = std::move(next);
}

// With no thread yet, a request still in its backoff starts nothing: a retry handed over with a 2
// s backoff waits until the first Collect at or after those 2 s calls StartWhenDue.
void SenderThread::Carry(ServiceRequest request, Clock::time_point notBefore) {
  {
    std::lock_guard hold(stateMutex);
    pending.push_back({std::move(request), notBefore});
  }
  if (thread.joinable()) {
    workCame.notify_all();
  } else {
    StartWhenDue();
  }
}

std::vector<ServiceResult> SenderThread::Collect() {
  std::vector<ServiceResult> taken;
  {
    std::lock_guard hold(stateMutex);
    taken.swap(results);
  }
  // Results of a failed start are pushed after the swap, so they reach the next Collect, not this
  // one.
  StartWhenDue();
  return taken;
}

void SenderThread::EndWaits() {
  {
    std::lock_guard hold(stateMutex);
    const Clock::time_point now = Clock::now();
    // This only wakes a running thread; with none started yet, the next Carry or Collect starts
    // it.
    for (Pending& entry : pending) entry.notBefore = std::min(entry.notBefore, now);
  }
  workCame.notify_all();
}

bool SenderThread::ResultWaiting() const {
  std::lock_guard hold(stateMutex);
  return !results.empty();
}

bool SenderThread::WaitForResult(Clock::time_point until) {
  std::unique_lock hold(stateMutex);
  return resultCame.wait_until(hold, until, [&] { return !results.empty(); });
}

bool SenderThread::Stopping() const {
  std::lock_guard hold(stateMutex);
  return stopping;
}

void SenderThread::StartWhenDue() {
  if (thread.joinable()) return;
  {
    std::lock_guard hold(stateMutex);
    if (stopping) return;
    const Clock::time_point now = Clock::now();
    const auto due = [&](const Pending& entry) { return entry.notBefore <= now; };
    if (std::none_of(pending.begin(), pending.end(), due)) return;
    std::string failure;
    try {
      auto body = [this] { Run(); };
      // The new thread's Run first locks stateMutex, so it waits until this block releases it.
      thread = threadStart ? threadStart(body) : std::thread(body);
      if (thread.joinable()) return;
      failure = "no thread";
    } catch (const std::system_error& error) {
      failure = error.what();
    }
    // No thread: what may go fails at once, like an unreachable service. A retry then waits out
    // its backoff before the next start is tried, as after any failure.
    for (auto entry = pending.begin(); entry != pending.end();) {
      if (!due(*entry)) {
        ++entry;
        continue;
      }
      ServiceResult failed;
      failed.attempt = entry->request.attempt;
      failed.response.failure = "the sender thread cannot start: " + failure;
      results.push_back(std::move(failed));
      entry = pending.erase(entry);
    }
  }
  // Reached only after a failed start, to wake WaitForResult for the failures just queued.
  resultCame.notify_all();
}

void SenderThread::Run() {
  std::unique_lock state(stateMutex);
  while (!stopping) {
    const Clock::time_point now = Clock::now();
    // The first due entry in hand-over order, so a later request that is due goes before an
    // earlier one still in its backoff.
    const auto chosen =
        std::find_if(pending.begin(), pending.end(), [&](const Pending& entry) { return entry.notBefore <= now; });
    if (chosen == pending.end()) {
      if (pending.empty()) {
        workCame.wait(state);
      } else {
        const auto earliest = std::min_element(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
          return a.notBefore < b.notBefore;
        });
        // A Carry or EndWaits that makes something due sooner notifies workCame, and the loop
        // recomputes.
        workCame.wait_until(state, earliest->notBefore);
      }
      continue;
    }
    const ServiceRequest request = std::move(chosen->request);
    pending.erase(chosen);
    // Carry and Collect on the main thread do not wait for the post to finish.
    state.unlock();
    ServiceResult result = Exchange(request);
    state.lock();
    results.push_back(std::move(result));
    resultCame.notify_all();
  }
}

ServiceResult SenderThread::Exchange(const ServiceRequest& request) {
  HttpsClient::Response response;
  try {
    std::lock_guard hold(clientMutex);
    // Lock order is clientMutex, then stateMutex.
    if (!client || Stopping()) {
      ServiceResult silent;
      silent.attempt = request.attempt;
      silent.asked = false;
      return silent;
    }
    response = client->Post(request.path, request.payload, request.contentType);
  } catch (const std::exception& error) {
    response = {};
    response.failure = std::string("the exchange failed: ") + error.what();
  } catch (...) {
    response = {};
    response.failure = "the exchange failed";
  }
  // A thrown exchange still counts as asked, and its reply stays empty because nothing was
  // received.
  return ServiceResult::Of(request.attempt, std::move(response));
}
