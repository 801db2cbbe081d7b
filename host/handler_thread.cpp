// Calling Handler on the host's worker thread; see handler_thread.h.
#include "handler_thread.h"

#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "common/error.h"
#include "escape.h"
#include "exception_type.h"
#include "exit_status.h"

namespace vakohost {
namespace {

// The line for a plug-in that ends the process, while a call runs.
std::atomic<const std::string*> endedProcessLine{nullptr};

// Registered after the plug-in is loaded, so that it runs before the
// plug-in's own exit handlers and destructors: whatever those do, the
// report is out. Descriptor 2 directly: stdio may be in any state here.
void ReportEndedProcess() {
  const std::string* line = endedProcessLine.load();
  if (line == nullptr) {
    return;
  }
  // Nothing is left to tell if this write fails.
  const ssize_t written = write(STDERR_FILENO, line->data(), line->size());
  static_cast<void>(written);
  _exit(kExitHostFailed);
}

// The exception being handled, described for the report.
std::string Thrown() {
  try {
    throw;
  } catch (const vakotrovik::Error& e) {
    return "vakotrovik::Error code=" + std::to_string(static_cast<std::int32_t>(e.GetCode())) +
           ": " + OneLine(e.std::runtime_error::what()) + " (reason: " + OneLine(e.what()) + ")";
  } catch (const std::exception& e) {
    std::string type = CurrentExceptionType();
    if (type.empty()) {
      type = "std::exception";
    }
    return OneLine(type) + ": " + OneLine(e.what());
  } catch (...) {
    const std::string type = CurrentExceptionType();
    return "unknown exception" + (type.empty() ? std::string() : " (type " + OneLine(type) + ")");
  }
}

}  // namespace

struct HandlerThread::Job {
  const std::string* event;
  const Json::Value* data;
  CallOutcome outcome;
};

HandlerThread::HandlerThread(HandlerFn handler) : handler_(handler) {
  static const bool registered = std::atexit(ReportEndedProcess) == 0;
  if (!registered) {
    throw std::system_error(ENOMEM, std::generic_category(), "cannot register an exit handler");
  }
}

HandlerThread::~HandlerThread() { Stop(); }

void HandlerThread::Stop() {
  if (!running_) {
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  pthread_join(thread_, nullptr);
  running_ = false;
}

void* HandlerThread::Main(void* self) {
  static_cast<HandlerThread*>(self)->Serve();
  return nullptr;
}

void HandlerThread::Serve() {
  // A plug-in that calls pthread_exit (or is cancelled) unwinds the worker
  // from inside a call; this tells the waiting caller.
  struct EndNotice {
    HandlerThread* owner;
    ~EndNotice() {
      {
        const std::lock_guard<std::mutex> lock(owner->mutex_);
        owner->ended_ = true;
      }
      owner->changed_.notify_all();
    }
  } notice{this};
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || (job_ != nullptr && !done_); });
    if (stopping_) {
      return;
    }
    Job* job = job_;
    lock.unlock();
    try {
      handler_(*job->event, *job->data);
    } catch (abi::__forced_unwind&) {
      // The thread is ending; it must go on unwinding.
      throw;
    } catch (...) {
      job->outcome.kind = CallOutcome::Kind::kThrew;
      job->outcome.thrown = Thrown();
    }
    lock.lock();
    done_ = true;
    changed_.notify_all();
  }
}

CallOutcome HandlerThread::Call(const std::string& event, const Json::Value& data,
                                const std::string& endedProcessLineText) {
  if (!running_) {
    ended_ = false;
    const int error = pthread_create(&thread_, nullptr, Main, this);
    if (error != 0) {
      throw std::system_error(error, std::generic_category(), "cannot start the plug-in's thread");
    }
    running_ = true;
  }
  Job job{&event, &data, CallOutcome()};
  endedProcessLine.store(&endedProcessLineText);
  std::unique_lock<std::mutex> lock(mutex_);
  job_ = &job;
  done_ = false;
  changed_.notify_all();
  changed_.wait(lock, [this] { return done_ || ended_; });
  const bool ended = !done_;
  job_ = nullptr;
  lock.unlock();
  endedProcessLine.store(nullptr);
  if (ended) {
    pthread_join(thread_, nullptr);
    running_ = false;
    job.outcome.kind = CallOutcome::Kind::kEndedThread;
  }
  return job.outcome;
}

}  // namespace vakohost
