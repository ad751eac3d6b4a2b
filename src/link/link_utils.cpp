/*
 * Thin layer over the C and C++ libraries for memory, pauses, logging, mutexes and threads. Both
 * allocation calls pass through one per-thread countdown that can make them fail on purpose. Log
 * text takes its destination from the link settings at each call. Mutexes and threads are handed
 * out as heap objects, which MutexDestroy and ThreadJoin delete.
 */
#include "link/link_utils.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "link/link_config.h"

namespace zentrel {

namespace {
// Negative means no limit. A value of 2 lets two allocations on this thread succeed and then fails
// each one until it is set again.
thread_local int allocationsBeforeFailure = -1;
}

void MemCopy(void* destination, const void* source, size_t count) {
  // memcpy must not be given null pointers even for zero bytes, and an empty command may have null
  // data.
  if (count > 0) std::memcpy(destination, source, count);
}

void MemSet(void* destination, int value, size_t count) {
  if (count > 0) std::memset(destination, value, count);
}

int MemCompare(const void* a, const void* b, size_t count) {
  return count == 0 ? 0 : std::memcmp(a, b, count);
}

static bool AllocationAllowed() {
  if (allocationsBeforeFailure < 0) return true;
  if (allocationsBeforeFailure == 0) return false;
  --allocationsBeforeFailure;
  return true;
}

void* MemAlloc(size_t count) {
  if (!AllocationAllowed()) return nullptr;
  // malloc(0) may return null, which callers would take for lack of memory.
  return std::malloc(count == 0 ? 1 : count);
}

void* MemRealloc(void* pointer, size_t newSize) {
  // On failure the old block is untouched and still the caller's to free.
  if (!AllocationAllowed()) return nullptr;
  return std::realloc(pointer, newSize == 0 ? 1 : newSize);
}

void MemFree(void* pointer) { std::free(pointer); }

void MemFailAllocationsAfter(int successes) { allocationsBeforeFailure = successes; }

void SleepMs(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int LogPrintf(const char* format, ...) {
  char text[384];
  va_list arguments;
  va_start(arguments, format);
  int count = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (count < 0) return count;
  // vsnprintf returns the length the full text would have had. For 500 characters only 383 are in
  // the buffer, so writing 500 would read past its end.
  if (count > static_cast<int>(sizeof text) - 1) count = sizeof text - 1;
  FILE* stream = nullptr;
  switch (LinkSettings().logSink) {
    case LogSink::Stdout:
      stream = stdout;
      break;
    case LogSink::Stderr:
      stream = stderr;
      break;
    case LogSink::None:
      return count;
  }
  // One write per event so that lines from several threads do not interleave.
  std::fwrite(text, 1, static_cast<size_t>(count), stream);
  std::fflush(stream);
  return count;
}

struct Mutex {
  std::mutex lock;
  std::string label;
};

MutexHandle MutexCreate(const char* label) {
  auto* mutex = new Mutex;
  mutex->label = label ? label : "";
  return mutex;
}

void MutexLock(MutexHandle mutex) { mutex->lock.lock(); }

void MutexUnlock(MutexHandle mutex) { mutex->lock.unlock(); }

void MutexDestroy(MutexHandle mutex) { delete mutex; }

struct Thread {
  std::thread thread;
};

ThreadHandle ThreadStart(void (*procedure)(void*), void* argument) {
  auto* handle = new (std::nothrow) Thread;
  if (handle == nullptr) return nullptr;
  // std::thread throws when the system cannot start a thread; callers get null instead, as they do
  // when memory runs out.
  try {
    handle->thread = std::thread(procedure, argument);
  } catch (const std::system_error&) {
    delete handle;
    return nullptr;
  }
  return handle;
}

// Waits for the procedure to return, then deletes the handle, so it may be called only once per
// handle. Deleting without the join would end the program, as std::thread does when destroyed
// while joinable.
void ThreadJoin(ThreadHandle thread) {
  if (thread == nullptr) return;
  if (thread->thread.joinable()) thread->thread.join();
  delete thread;
}

}  // namespace zentrel
