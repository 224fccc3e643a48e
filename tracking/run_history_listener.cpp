#include "tracking/run_history_listener.h"

#include <exception>
#include <optional>

#include "account/account.h"
#include "core/log.h"
#include "gamelink/line_catalogue.h"
#include "transport/net_msg.h"
#include "tracking/error_check.h"
#include "wire/stop_record.h"

namespace {

// The text the user saw for a refusal: a refused key has no text of its own from the service.
std::string RefusalText(const std::string& code) {
  if (code == "key_fail") return "キーが拒否されました";
  const WideString own = ErrorCodeText(code, "");
  return WideToUtf8(own.empty() ? WideString(kGeneralErrorText) : own);
}

// The line's name from the catalogue by the number the session was opened with, or that number.
std::string LineNameOf(const std::string& number) {
  for (const auto& [slug, entry] : TheLineCatalogue()) {
    if (std::to_string(entry.number) == number) return WideToUtf8(entry.name);
  }
  return number;
}

std::string FieldOf(const NetMsg* message, const char* name) {
  if (message == nullptr) return "";
  const auto found = message->params.find(name);
  return found != message->params.end() ? found->second : std::string();
}

DropReason ReasonOf(RecordEvent::Why why) {
  switch (why) {
    case RecordEvent::Why::SessionRefused: return DropReason::SessionRefused;
    case RecordEvent::Why::Unbuildable: return DropReason::CannotBeBuilt;
    case RecordEvent::Why::OtherKeyExpired: return DropReason::OtherKeyExpired;
    case RecordEvent::Why::KeyRefused:
    case RecordEvent::Why::None: break;
  }
  return DropReason::KeyRefused;
}

}  // namespace

std::int64_t RunHistoryListener::RunOf(const RecordEvent& event) {
  const auto known = runs.find(event.session);
  if (known != runs.end()) return known->second;
  const std::int64_t run = event.keptAs != 0 ? event.keptAs : -static_cast<std::int64_t>(event.session & 0x7FFFFFFFFFFF);
  runs.emplace(event.session, run);
  return run;
}

void RunHistoryListener::RunOver(std::uint64_t serial) {
  const auto known = runs.find(serial);
  if (known != runs.end()) journal.Ended(known->second);
}

void RunHistoryListener::Hear(const RecordEvent& event) {
  // The history is a view: nothing of it may stop a record's answer from being handled.
  try {
    Record(event);
  } catch (const std::exception& error) {
    WriteLog(LogError, std::string("History: ") + error.what());
  }
}

void RunHistoryListener::Record(const RecordEvent& event) {
  switch (event.kind) {
    case RecordEvent::Kind::Made: {
      const std::int64_t run = RunOf(event);
      if (event.record == RecordKind::NewSession) {
        journal.Started(run, LineNameOf(FieldOf(event.message, "line")), FieldOf(event.message, "train_num"),
                        account.HeldKeyTag());
      }
      // A stop keeps the figures it was made from, for the run's record window.
      if (event.record == RecordKind::Stop && event.message != nullptr && event.message->body) {
        if (const std::optional<StopFigures> stop = ReadStopFigures(*event.message->body)) {
          journal.Made(run, *stop);
          return;
        }
      }
      journal.Made(run, event.record);
      return;
    }
    case RecordEvent::Kind::Restored:
      RunOf(event);  // counted when it was made
      return;
    case RecordEvent::Kind::Accepted: {
      const std::int64_t run = RunOf(event);
      if (event.record == RecordKind::NewSession && !event.sessionName.empty()) journal.Named(run, event.sessionName);
      journal.Accepted(run);
      return;
    }
    case RecordEvent::Kind::Refused:
      journal.Refused(RunOf(event), RefusalText(event.code));
      return;
    case RecordEvent::Kind::Dropped:
      journal.Dropped(RunOf(event), ReasonOf(event.why));
      return;
  }
}
