// Small utilities shared by every layer below the console: memory, sleep,
// diagnostic lines and process-local mutexes.
#pragma once

#include <cstddef>

namespace zentrel {

void MemCopy(void* destination, const void* source, size_t count);
void MemSet(void* destination, int value, size_t count);
// Compares as unsigned bytes: negative, 0 or positive.
int MemCompare(const void* a, const void* b, size_t count);
// Returns nullptr when no memory could be had.
void* MemAlloc(size_t count);
void* MemRealloc(void* pointer, size_t newSize);
void MemFree(void* pointer);

// Test hook: the next `successes` allocations succeed, then every one fails
// until the hook is cleared with a negative value.  Per thread, so parallel
// work in other threads is not disturbed.
void MemFailAllocationsAfter(int successes);

void SleepMs(int milliseconds);

// Formats at most 383 characters (longer text is cut) and writes them to the
// link's diagnostic stream.  Returns the character count, negative on a
// formatting error.
int LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct Mutex;
using MutexHandle = Mutex*;

// The label is for diagnostics only; the mutex is local to the process.
MutexHandle MutexCreate(const char* label);
void MutexLock(MutexHandle mutex);
void MutexUnlock(MutexHandle mutex);
// For mutexes with a shorter life than the process; nobody may hold it.
void MutexDestroy(MutexHandle mutex);

// A joinable thread.  Whoever starts one owns it and must join it: there is
// no detach, so no thread outlives the work it belongs to.
struct Thread;
using ThreadHandle = Thread*;

// Runs procedure(argument) on a new thread; nullptr when none could be had.
ThreadHandle ThreadStart(void (*procedure)(void*), void* argument);
// Waits for the thread to end and releases it; a null handle is ignored.
void ThreadJoin(ThreadHandle thread);

}  // namespace zentrel
