#pragma once
// A made-up machine for the process search and the attach step: a list of processes (id, the name
// the process list gives, the module's file name, executable path, whether they can be opened) and the version blocks of their executables, with
// each system call able to fail with a chosen error code. It counts what it opens, so tests can
// check that every handle not kept was closed.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/process_system.h"
#include "tests/support/fake_process_memory.h"

class FakeProcessSystem : public platform::ProcessSystem {
 public:
  static constexpr std::uint32_t kRunning = GameProcess::kStillActive;

  struct Process {
    std::uint32_t id = 0;
    WideString name;        // the file name of its first module
    WideString listedName;  // the name in the process list; empty: the same as `name`
    WideString path;
    bool openable = true;
    bool modulesReadable = true;
    int moduleReadsAllowed = -1;  // per opened object, FirstModule fails after this many calls (-1: never)
    std::uint32_t pathError = 0;  // ImagePath fails with this code when not 0
    std::uint64_t base = FakeProcessMemory::kBase;
    std::uint32_t exitCode = kRunning;
    std::shared_ptr<FakeProcessMemory> memory;  // none: every read fails
  };

  struct VersionFile {
    std::uint32_t sizeError = 0;   // VersionInfoSize fails with this code when not 0
    std::uint32_t infoError = 0;   // VersionInfo fails ...
    std::uint32_t queryError = 0;  // RootBlock fails ...
    std::uint32_t length = sizeof(platform::FixedFileInfo);
    platform::FixedFileInfo block;
  };

  // Opened processes; `alive` counts those not yet closed.
  struct Counters {
    int opened = 0;
    int alive = 0;
  };

  class OpenedFake : public platform::OpenedProcess {
   public:
    OpenedFake(const Process& process, std::shared_ptr<Counters> counters)
        : process(process), counters(std::move(counters)) {
      ++this->counters->opened;
      ++this->counters->alive;
    }
    ~OpenedFake() override { --counters->alive; }
    bool Read(std::uint64_t address, void* destination, std::size_t size) override {
      return process.memory && process.memory->Read(address, destination, size);
    }
    bool ExitCode(std::uint32_t& code) override {
      code = process.exitCode;
      return true;
    }
    bool FirstModule(std::uint64_t& module) override {
      if (!process.modulesReadable) return false;
      if (process.moduleReadsAllowed >= 0 && moduleReads++ >= process.moduleReadsAllowed) return false;
      module = process.base;
      return true;
    }
    WideString ModuleBaseName(std::uint64_t module) override { return module == process.base ? process.name : u""; }
    bool ImagePath(WideString& path, std::uint32_t& error) override {
      if (process.pathError != 0) {
        error = process.pathError;
        return false;
      }
      path = process.path;
      return true;
    }

    Process process;

   private:
    int moduleReads = 0;
    std::shared_ptr<Counters> counters;
  };

  // A process of the given executable; a game file gets a version block of `version` (a.b.c.d).
  Process& AddProcess(std::uint32_t id, const WideString& name, const WideString& folder = u"C:\\Games") {
    Process process;
    process.id = id;
    process.name = name;
    process.path = folder + u"\\" + name;
    processes.push_back(process);
    return processes.back();
  }
  VersionFile& SetVersion(const WideString& path, std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
    VersionFile& file = files[path];
    file.block.signature = platform::FixedFileInfo::kSignature;
    file.block.fileVersionMS = static_cast<std::uint32_t>(a) << 16 | b;
    file.block.fileVersionLS = static_cast<std::uint32_t>(c) << 16 | d;
    return file;
  }

  bool ListProcesses(std::vector<platform::ListedProcess>& listed) override {
    if (listFails) return false;
    listed.clear();
    for (const Process& process : processes) {
      listed.push_back({process.id, process.listedName.empty() ? process.name : process.listedName});
    }
    return true;
  }
  std::unique_ptr<platform::OpenedProcess> Open(std::uint32_t id) override {
    for (const Process& process : processes) {
      if (process.id == id) return process.openable ? std::make_unique<OpenedFake>(process, counters) : nullptr;
    }
    return nullptr;
  }
  std::uint32_t VersionInfoSize(const WideString& path, std::uint32_t& error) override {
    auto file = files.find(path);
    if (file == files.end()) {
      error = 1813;  // ERROR_RESOURCE_TYPE_NOT_FOUND
      return 0;
    }
    if (file->second.sizeError != 0) {
      error = file->second.sizeError;
      return 0;
    }
    return 64 + sizeof(platform::FixedFileInfo);
  }
  bool VersionInfo(const WideString& path, std::vector<unsigned char>& buffer, std::uint32_t& error) override {
    const VersionFile& file = files.at(path);
    if (file.infoError != 0) {
      error = file.infoError;
      return false;
    }
    // The block sits at the start of the fake resource, its length in the four bytes after it.
    std::memcpy(buffer.data(), &file.block, sizeof file.block);
    std::memcpy(buffer.data() + sizeof file.block, &file.length, sizeof file.length);
    std::memcpy(buffer.data() + sizeof file.block + 4, &file.queryError, sizeof file.queryError);
    return true;
  }
  bool RootBlock(const std::vector<unsigned char>& buffer, platform::FixedFileInfo& block, std::uint32_t& length,
                 std::uint32_t& error) override {
    std::uint32_t queryError = 0;
    std::memcpy(&queryError, buffer.data() + sizeof block + 4, sizeof queryError);
    if (queryError != 0) {
      error = queryError;
      return false;
    }
    std::memcpy(&length, buffer.data() + sizeof block, sizeof length);
    if (length >= sizeof block) std::memcpy(&block, buffer.data(), sizeof block);
    return true;
  }
  std::uint32_t LastError() override { return lastError; }

  std::vector<Process> processes;
  std::map<WideString, VersionFile> files;
  bool listFails = false;
  std::uint32_t lastError = 0;
  std::shared_ptr<Counters> counters = std::make_shared<Counters>();
};
