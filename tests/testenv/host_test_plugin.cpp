// A plug-in for fileindex-host's tests: it records every event it receives
// and fails on request, chosen by the event's name.
//
// Records: when HOST_TEST_PLUGIN_RECORD names a file, each call appends one
// compact JSON line {"data": ..., "event": "..."} to it before acting.
// Events: "throw_error" throws vakotrovik::Error(120, "bad"); "throw_std"
// throws std::runtime_error("std failure"); "throw_int" throws 42; "log"
// writes the syslog line "host test plugin: logging"; "env" logs
// "host test plugin: VAKO_STATE_DIR=... VAKO_ROOT=..."; "hold_fd" opens
// RECORD.held for writing and keeps it open, as a plug-in's log or store
// would; "end_thread" ends the calling thread (pthread_exit); "exit" ends the
// process with status 0; anything else returns.
#include <fcntl.h>
#include <pthread.h>
#include <syslog.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <json/json.h>

#include "common/error.h"
#include "event_handler/handler.h"

namespace {

constexpr char kRecordVariable[] = "HOST_TEST_PLUGIN_RECORD";

void Record(const std::string& event, const Json::Value& data) {
  const char* path = std::getenv(kRecordVariable);
  if (path == nullptr || *path == '\0') {
    return;
  }
  Json::Value entry(Json::objectValue);
  entry["event"] = event;
  entry["data"] = data;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  std::ofstream out(path, std::ios::app);
  out << Json::writeString(writer, entry) << '\n';
  if (!out) {
    // The test would otherwise see a missing dispatch it cannot explain.
    throw std::runtime_error(std::string("host test plugin cannot record to ") + path);
  }
}

}  // namespace

extern "C" void Handler(const std::string& event, const Json::Value& data) {
  Record(event, data);
  if (event == "throw_error") {
    throw vakotrovik::Error(vakotrovik::Error::INVALID_PARAMETER, "bad");
  }
  if (event == "throw_std") {
    throw std::runtime_error("std failure");
  }
  if (event == "throw_int") {
    throw 42;
  }
  if (event == "log") {
    syslog(LOG_INFO, "host test plugin: %s", "logging");
  }
  if (event == "hold_fd") {
    const char* record = std::getenv(kRecordVariable);
    const std::string held = std::string(record != nullptr ? record : "") + ".held";
    // Never closed: the descriptor stands for one the plug-in keeps.
    if (open(held.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) < 0) {
      throw std::runtime_error("host test plugin cannot open " + held);
    }
  }
  if (event == "end_thread") {
    pthread_exit(nullptr);
  }
  if (event == "exit") {
    std::exit(0);
  }
  if (event == "env") {
    const char* state = std::getenv("VAKO_STATE_DIR");
    const char* root = std::getenv("VAKO_ROOT");
    syslog(LOG_INFO, "host test plugin: VAKO_STATE_DIR=%s VAKO_ROOT=%s",
           state != nullptr ? state : "(unset)", root != nullptr ? root : "(unset)");
  }
}
