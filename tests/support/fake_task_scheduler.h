#pragma once
// The Task Scheduler as a map in memory, for tests: it keeps what it is given, as Windows does, and
// can be told to refuse.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/task_scheduler.h"

class FakeTaskScheduler : public platform::TaskScheduler {
 public:
  bool Register(const platform::SignInTask& task, std::string& error) override {
    registered.push_back(task);
    if (refuses) {
      error = "ITaskFolder::RegisterTask: Error value: 2147942405. Message: Access is denied.";
      return false;
    }
    tasks[task.name] = Kept(task);
    return true;
  }
  std::optional<platform::RegisteredTask> Read(const WideString& name) override {
    ++reads;
    const auto found = tasks.find(name);
    if (found == tasks.end()) return std::nullopt;
    return found->second;
  }
  bool Delete(const WideString& name, std::string& error) override {
    deleted.push_back(name);
    if (refuses) {
      error = "ITaskFolder::DeleteTask: Error value: 2147942405. Message: Access is denied.";
      return false;
    }
    tasks.erase(name);
    return true;
  }
  std::vector<WideString> List(const WideString& prefix) override {
    std::vector<WideString> names;
    for (const auto& [name, task] : tasks) {
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
  }

  // What Windows reads back of a task registered from `task`.
  static platform::RegisteredTask Kept(const platform::SignInTask& task) {
    platform::RegisteredTask kept;
    kept.runLevel = task.runLevel;
    kept.logonType = task.logonType;
    kept.priority = task.priority;
    kept.startWhenAvailable = task.startWhenAvailable;
    kept.disallowStartIfOnBatteries = task.disallowStartIfOnBatteries;
    kept.stopIfGoingOnBatteries = task.stopIfGoingOnBatteries;
    kept.executionTimeLimit = task.executionTimeLimit;
    kept.program = task.program;
    kept.arguments = task.arguments;
    kept.workingFolder = task.workingFolder;
    return kept;
  }

  std::map<WideString, platform::RegisteredTask> tasks;
  std::vector<platform::SignInTask> registered;  // every call, refused ones too
  std::vector<WideString> deleted;
  int reads = 0;
  bool refuses = false;
};
