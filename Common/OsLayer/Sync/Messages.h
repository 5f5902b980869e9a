#pragma once
// Window messages: a process-wide, thread-safe registry of message targets.
//
// A window is an opaque id (never reused, 0 is none) bound to a target that
// handles messages. PostMessage never blocks: it queues the message on the
// window's own queue, whose event is signalled while messages wait; the
// window's thread (or the UI loop, woken by OnMessageQueued or by polling the
// event's descriptor) runs them with DispatchMessages. SendMessage blocks a
// worker until the window's dispatcher has handled the message and returns
// the handler's result. Message numbers keep their Windows values
// (WM_USER = 0x400, e.g. 1225 for progress records).
//
// Payloads are owned: a payload travels with its message and is freed when
// the handler leaves it, when the post fails, when the window goes away
// before the message is dispatched, or when the registry is torn down.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "OsLayer/Win32Values.h"

namespace Os {

class Event;

using HWND = uint64_t;

// Base of every message payload; deleted through its virtual destructor.
class MessagePayload {
public:
    virtual ~MessagePayload() = default;
};
using PayloadPtr = std::unique_ptr<MessagePayload>;

struct Message {
    HWND hwnd = 0;
    Win32::UINT msg = 0;
    Win32::WPARAM wParam = 0;
    Win32::LPARAM lParam = 0;
    PayloadPtr payload;
};

class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    // Handles one message on the dispatching thread. The handler may take
    // the payload (std::move(message.payload)); whatever it leaves is freed
    // after it returns. The result is what SendMessage returns.
    virtual Win32::LRESULT HandleMessage(Message& message) = 0;
    // Called on the posting thread right after a message was queued, outside
    // every lock. It must not block; a UI adapter wakes its loop here.
    virtual void OnMessageQueued(HWND /*hwnd*/) {}
};

enum class DispatchMode : int32_t {
    Queued = 0,     // messages wait in the window's queue for DispatchMessages
    Immediate = 1,  // (tests) the posting or sending thread runs the handler at once
};

// Registers a target; the calling thread becomes the window's thread. Returns
// the new window id, or 0 (last error ERROR_INVALID_PARAMETER) for a null
// target.
HWND RegisterWindow(std::shared_ptr<MessageTarget> target,
                    DispatchMode mode = DispatchMode::Queued);

// Removes the window: queued posts are freed undelivered, waiting senders
// return 0. When handler calls for this window are running on other threads,
// waits for them to return, so that afterwards the target is never called
// again. False (ERROR_INVALID_WINDOW_HANDLE) for an unknown window.
bool UnregisterWindow(HWND hwnd);

bool IsWindow(HWND hwnd);

// Queues a message; never blocks (an Immediate window runs it at once). False
// with ERROR_INVALID_WINDOW_HANDLE when the window does not exist; the
// payload is then freed.
bool PostMessage(HWND hwnd, Win32::UINT msg, Win32::WPARAM wParam = 0, Win32::LPARAM lParam = 0,
                 PayloadPtr payload = nullptr);

// Has the message handled on the window's dispatcher and returns the
// handler's result. Called on the window's own thread (or for an Immediate
// window) the handler runs directly. Returns 0 with ERROR_INVALID_WINDOW_HANDLE
// when the window does not exist or goes away before handling the message.
// The waiting thread does not dispatch its own windows meanwhile, so a window's
// thread must not send to a thread that is sending to it.
Win32::LRESULT SendMessage(HWND hwnd, Win32::UINT msg, Win32::WPARAM wParam = 0,
                           Win32::LPARAM lParam = 0, PayloadPtr payload = nullptr);

// As SendMessage with a limit: false with ERROR_TIMEOUT when the message was
// not handled within timeoutMs (it stays queued and is handled later, its
// result unused), false with ERROR_INVALID_WINDOW_HANDLE as above.
bool SendMessageTimeout(HWND hwnd, Win32::UINT msg, Win32::WPARAM wParam, Win32::LPARAM lParam,
                        PayloadPtr payload, Win32::DWORD timeoutMs, Win32::LRESULT* result);

// Runs up to `maxMessages` queued messages of the window, in queue order, on
// the calling thread. Returns how many ran (0 for an unknown window).
size_t DispatchMessages(HWND hwnd, size_t maxMessages = SIZE_MAX);

// Number of messages waiting in the window's queue.
size_t PendingMessageCount(HWND hwnd);

// The window's manual-reset queue event: signalled while messages wait. Null
// for an unknown window. Shared, so it stays valid after the window is gone.
std::shared_ptr<Event> GetMessageEvent(HWND hwnd);

}  // namespace Os
