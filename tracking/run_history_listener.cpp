#include "tracking/run_history_listener.h"

#include <charconv>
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

// The station index a record carries: "last_station" of "new_session", "station" of a stop record;
// none for "end" or a value that is not one.
std::optional<std::int32_t> StationOf(const RecordEvent& event) {
  if (event.message == nullptr) return std::nullopt;
  if (event.record == RecordKind::Stop && event.message->body) {
    const auto station = event.message->body->find("station");
    if (station != event.message->body->end() && station->is_number_integer()) return station->get<std::int32_t>();
    return std::nullopt;
  }
  if (event.record != RecordKind::NewSession) return std::nullopt;
  std::int32_t station = 0;
  const std::string text = FieldOf(event.message, "last_station");
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), station);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return station;
}

std::int32_t LineNumberOf(const std::string& number) {
  std::int32_t line = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), line);
  return error == std::errc() && end == number.data() + number.size() ? line : 0;
}

// The journal's reference of a run whose records the outbox does not keep.
std::int64_t InMemoryRun(std::uint64_t serial) { return -static_cast<std::int64_t>(serial & 0x7FFFFFFFFFFF); }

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
  const std::int64_t run = event.keptAs != 0 ? event.keptAs : InMemoryRun(event.session);
  runs.emplace(event.session, run);
  return run;
}

void RunHistoryListener::RunOver(std::uint64_t serial) {
  const auto known = runs.find(serial);
  if (known != runs.end()) journal.Ended(known->second);
}

void RunHistoryListener::Continued(std::uint64_t serial, std::int64_t run, std::int64_t keptAs) {
  const std::int64_t reference = keptAs != 0 ? keptAs : InMemoryRun(serial);
  runs[serial] = reference;
  journal.Continued(run, reference);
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
        const std::string line = FieldOf(event.message, "line");
        journal.Started(run, LineNameOf(line), FieldOf(event.message, "train_num"), account.HeldKeyTag(),
                        LineNumberOf(line));
      }
      // A stop keeps the figures it was made from, for the run's record window.
      if (event.record == RecordKind::Stop && event.message != nullptr && event.message->body) {
        if (const std::optional<StopFigures> stop = ReadStopFigures(*event.message->body)) {
          journal.Made(run, *stop);
          return;
        }
      }
      journal.Made(run, event.record, StationOf(event));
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
