// The local service on the command line:
//   locomil_local_service serve --max-seconds N [--port P] [--record FILE] [--ca-out DIR]
//                               [--bad-key KEY]... [--fault RULE]...
//   locomil_local_service summary FILE [--html PAGE]
// "serve" writes the test CA (DIR/test-ca.pem and DIR/test-ca.der) before it listens, prints
// "listening https://localhost:P" once it does, then one summary line per record as they come, and
// ends when its time is up or on SIGINT/SIGTERM. Fault rules: see faults.h.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "tools/local_service/records.h"
#include "tools/local_service/service.h"

namespace {

int Usage(const std::string& problem) {
  std::fprintf(stderr,
               "locomil_local_service: %s\n"
               "usage: locomil_local_service serve --max-seconds N [--port P] [--record FILE] [--ca-out DIR]\n"
               "                                   [--bad-key KEY]... [--fault RULE]...\n"
               "       locomil_local_service summary FILE [--html PAGE]\n"
               "RULE: KIND[=VALUE][,type=TYPE][,from=SECONDS|after:TYPE[#N]][,for=SECONDS][,count=N]\n"
               "      KIND: refuse, status500, notjson, slow=SECONDS, code=CODE\n",
               problem.c_str());
  return 2;
}

bool WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

int Serve(int argc, char** argv) {
  local_service::Options options;
  std::string caOut;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage("missing value after " + option);
    const std::string value = argv[++i];
    if (option == "--max-seconds") {
      options.maxSeconds = std::atof(value.c_str());
    } else if (option == "--port") {
      options.port = std::atoi(value.c_str());
      if (options.port <= 0 || options.port > 65535) return Usage("bad port " + value);
    } else if (option == "--record") {
      options.recordPath = value;
    } else if (option == "--ca-out") {
      caOut = value;
    } else if (option == "--bad-key") {
      options.badKeys.insert(value);
    } else if (option == "--fault") {
      std::string error;
      auto rule = local_service::ParseFaultRule(value, error);
      if (!rule) return Usage(error);
      options.faults.push_back(*rule);
    } else {
      return Usage("unknown option " + option);
    }
  }
  if (!(options.maxSeconds > 0)) return Usage("--max-seconds N (above 0) is required");

  // SIGINT and SIGTERM are taken by one thread with sigwait, so that stopping (which joins and
  // locks) never runs inside a signal handler. Blocked before any thread starts, so all inherit it.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  if (!caOut.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(caOut, ignored);
    if (!WriteFile(std::filesystem::path(caOut) / "test-ca.pem", local_service::Service::CaPem()) ||
        !WriteFile(std::filesystem::path(caOut) / "test-ca.der", local_service::Service::CaDer())) {
      std::fprintf(stderr, "locomil_local_service: cannot write the test CA into %s\n", caOut.c_str());
      return 1;
    }
  }

  // Summary lines as the records come; sessions and keys are numbered across the whole run.
  auto seen = std::make_shared<std::vector<nlohmann::json>>();
  options.onRecord = [seen](const nlohmann::json& record) {
    seen->push_back(record);
    const std::vector<std::string> lines = local_service::SummaryLines(*seen);
    std::printf("%s\n", lines.back().c_str());
    std::fflush(stdout);
  };
  // Never freed: the signal thread may still hold it while the process ends.
  auto& service = *new local_service::Service(options);
  std::string error;
  if (!service.Start(error)) {
    std::fprintf(stderr, "locomil_local_service: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening %s\n", service.BaseUrl().c_str());
  std::fflush(stdout);
  std::thread([&service, stopSignals] {
    int taken = 0;
    if (sigwait(&stopSignals, &taken) == 0) service.Stop("signal " + std::to_string(taken));
  }).detach();
  service.WaitUntilStopped();
  return 0;
}

int Summary(int argc, char** argv) {
  if (argc < 3) return Usage("summary needs the record file");
  std::string html;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--html") == 0 && i + 1 < argc) {
      html = argv[++i];
    } else {
      return Usage(std::string("unknown option ") + argv[i]);
    }
  }
  std::vector<nlohmann::json> records;
  std::string error;
  if (!local_service::ReadRecords(argv[2], records, error)) {
    std::fprintf(stderr, "locomil_local_service: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& line : local_service::SummaryLines(records)) std::printf("%s\n", line.c_str());
  if (!html.empty() && !WriteFile(html, local_service::SummaryPage(records))) {
    std::fprintf(stderr, "locomil_local_service: cannot write %s\n", html.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command");
  const std::string command = argv[1];
  if (command == "serve") return Serve(argc, argv);
  if (command == "summary") return Summary(argc, argv);
  return Usage("unknown command " + command);
}
