/*
 * Keeps a process-wide table of windows, each pairing a message target with a queue and a queue
 * event. A post, or a send from another thread, appends to the queue under the registry lock, sets
 * the event and notifies the target after unlocking; DispatchMessages later pops one message at a
 * time and runs the handler with no lock held. A blocked sender shares a SendSlot with its queued
 * message and sleeps on it until the handler, a timeout or the window's removal ends the wait.
 * Handler calls are entered in the window's running list under the registry lock, which tells
 * UnregisterWindow whom to wait for.
 */
#include "OsLayer/Sync/Messages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "OsLayer/LastError.h"
#include "OsLayer/Sync/Event.h"

namespace Os {

using Win32::DWORD;
using Win32::LRESULT;

namespace {

// The rendezvous of one SendMessage with the dispatcher.
struct SendSlot {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    // Stays false when the window was removed or the handler threw; the sender then fails and
    // ignores the result.
    bool handled = false;
    LRESULT result = 0;

    // The queued message shares ownership of the slot, so this works even after the sender has
    // timed out and left.
    void Finish(bool wasHandled, LRESULT value) {
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
        handled = wasHandled;
        result = value;
        done.notify_all();
    }
};

struct QueuedMessage {
    Message message;
    std::shared_ptr<SendSlot> slot;  // null for posted messages
};

struct Window {
    HWND id = 0;
    std::shared_ptr<MessageTarget> target;
    DispatchMode mode = DispatchMode::Queued;
    std::thread::id owner;
    std::deque<QueuedMessage> queue;
    std::shared_ptr<Event> event;
    // One entry per handler call, so a thread whose handler sends to its own window is listed
    // twice.
    std::vector<std::thread::id> running;  // threads inside a handler of this window
};

class Registry {
public:
    std::mutex lock;
    // Shared by all windows: a waiter may be woken for another window and must check its own list
    // again.
    std::condition_variable handlerDone;
    std::unordered_map<HWND, std::shared_ptr<Window>> windows;
    // Only counts up (16, 17, ...), so 0 is free to mean no window.
    HWND nextId = 0x10;

    // The caller holds the lock. The returned pointer keeps the window alive after it has left the
    // table.
    std::shared_ptr<Window> Find(HWND hwnd) {
        auto it = windows.find(hwnd);
        return it == windows.end() ? nullptr : it->second;
    }
};

Registry& TheRegistry() {
    // Never destroyed: messages may still be posted while other static
    // objects are torn down.
    static Registry* registry = new Registry;
    return *registry;
}

// Runs the handler of `window` for one message on the calling thread; the
// window is marked busy for this thread meanwhile. Returns the result.
LRESULT RunHandler(Registry& reg, const std::shared_ptr<Window>& window, Message& message,
                   const std::shared_ptr<SendSlot>& slot) {
    // Undoes the running entry that the caller pushed, on a normal return and on an exception
    // alike.
    struct Busy {
        Registry& reg;
        const std::shared_ptr<Window>& window;
        const std::shared_ptr<SendSlot>& slot;
        bool finished = false;
        ~Busy() {
            {
                std::lock_guard<std::mutex> guard(reg.lock);
                auto& r = window->running;
                auto it = std::find(r.begin(), r.end(), std::this_thread::get_id());
                // Removes a single entry, so an outer handler call on this same thread stays
                // marked as running.
                if (it != r.end()) r.erase(it);
            }
            reg.handlerDone.notify_all();
            if (slot && !finished) slot->Finish(false, 0);  // the handler threw
        }
    } busy{reg, window, slot};
    LRESULT result = window->target->HandleMessage(message);
    if (slot) slot->Finish(true, result);
    busy.finished = true;
    return result;
}

bool FailWindow() {
    SetLastError(Win32::ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

// Shared part of SendMessage and SendMessageTimeout.
bool Send(HWND hwnd, Message message, DWORD timeoutMs, LRESULT* result) {
    Registry& reg = TheRegistry();
    std::shared_ptr<Window> window;
    auto slot = std::make_shared<SendSlot>();
    {
        std::unique_lock<std::mutex> guard(reg.lock);
        window = reg.Find(hwnd);
        if (!window) return FailWindow();
        // The owner must not queue to itself: it would sleep here waiting for a dispatch that only
        // it performs.
        if (window->mode == DispatchMode::Immediate ||
            window->owner == std::this_thread::get_id()) {
            // Marked before the lock is dropped; otherwise UnregisterWindow could see an idle
            // window and return just before the handler starts.
            window->running.push_back(std::this_thread::get_id());
            guard.unlock();
            LRESULT r = RunHandler(reg, window, message, nullptr);
            if (result) *result = r;
            return true;
        }
        // Queue and event change under one lock, so the event is set exactly while the queue holds
        // something.
        window->queue.push_back(QueuedMessage{std::move(message), slot});
        window->event->Set();
    }
    window->target->OnMessageQueued(hwnd);

    // The dispatcher may already have finished the message by now; the predicate sees that and the
    // wait ends at once.
    std::unique_lock<std::mutex> wait(slot->lock);
    if (timeoutMs == Win32::INFINITE) {
        slot->done.wait(wait, [&] { return slot->finished; });
    } else if (!slot->done.wait_for(wait, std::chrono::milliseconds(timeoutMs),
                                    [&] { return slot->finished; })) {
        SetLastError(Win32::ERROR_TIMEOUT);
        return false;
    }
    if (!slot->handled) return FailWindow();
    if (result) *result = slot->result;
    return true;
}

}  // namespace

HWND RegisterWindow(std::shared_ptr<MessageTarget> target, DispatchMode mode) {
    if (!target) {
        SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto event = std::make_shared<Event>(EventReset::Manual);
    // The last error is the one the event's constructor has set.
    if (!event->IsValid()) return 0;
    auto window = std::make_shared<Window>();
    window->target = std::move(target);
    window->mode = mode;
    window->owner = std::this_thread::get_id();
    window->event = std::move(event);
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.lock);
    window->id = reg.nextId++;
    reg.windows.emplace(window->id, window);
    return window->id;
}

bool UnregisterWindow(HWND hwnd) {
    Registry& reg = TheRegistry();
    std::deque<QueuedMessage> dropped;
    std::shared_ptr<Window> window;
    {
        std::unique_lock<std::mutex> guard(reg.lock);
        window = reg.Find(hwnd);
        if (!window) return FailWindow();
        // Erased before the wait: nobody can look the window up any more, so the running list can
        // only shrink.
        reg.windows.erase(hwnd);
        dropped.swap(window->queue);
        window->event->Reset();
        const auto self = std::this_thread::get_id();
        // The wait releases the registry lock, which finishing handlers need to remove their
        // entries.
        reg.handlerDone.wait(guard, [&] {
            // Entries of the calling thread do not count, since a handler that unregisters its own
            // window would otherwise wait for itself to return.
            return std::all_of(window->running.begin(), window->running.end(),
                               [&](std::thread::id t) { return t == self; });
        });
    }
    // Outside the lock: payload destructors and waiting senders may do anything.
    for (auto& item : dropped)
        if (item.slot) item.slot->Finish(false, 0);
    dropped.clear();
    return true;
}

// A snapshot: another thread may remove the window right after the answer.
bool IsWindow(HWND hwnd) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.lock);
    return reg.Find(hwnd) != nullptr;
}

bool PostMessage(HWND hwnd, Win32::UINT msg, Win32::WPARAM wParam, Win32::LPARAM lParam,
                 PayloadPtr payload) {
    Registry& reg = TheRegistry();
    Message message{hwnd, msg, wParam, lParam, std::move(payload)};
    std::shared_ptr<Window> window;
    {
        std::unique_lock<std::mutex> guard(reg.lock);
        window = reg.Find(hwnd);
        if (!window) {
            // The payload is freed after unlocking because its destructor may call back into this
            // registry, whose mutex is not recursive.
            guard.unlock();
            message.payload.reset();
            return FailWindow();
        }
        if (window->mode == DispatchMode::Immediate) {
            window->running.push_back(std::this_thread::get_id());
            guard.unlock();
            RunHandler(reg, window, message, nullptr);
            return true;
        }
        window->queue.push_back(QueuedMessage{std::move(message), nullptr});
        window->event->Set();
    }
    // Runs unlocked; the local pointer keeps the target alive if the window is unregistered
    // meanwhile.
    window->target->OnMessageQueued(hwnd);
    return true;
}

LRESULT SendMessage(HWND hwnd, Win32::UINT msg, Win32::WPARAM wParam, Win32::LPARAM lParam,
                    PayloadPtr payload) {
    LRESULT result = 0;
    if (!Send(hwnd, Message{hwnd, msg, wParam, lParam, std::move(payload)}, Win32::INFINITE,
              &result))
        return 0;
    // A 0 may come from the handler or from a failure.
    return result;
}

bool SendMessageTimeout(HWND hwnd, Win32::UINT msg, Win32::WPARAM wParam, Win32::LPARAM lParam,
                        PayloadPtr payload, DWORD timeoutMs, LRESULT* result) {
    return Send(hwnd, Message{hwnd, msg, wParam, lParam, std::move(payload)}, timeoutMs, result);
}

size_t DispatchMessages(HWND hwnd, size_t maxMessages) {
    Registry& reg = TheRegistry();
    size_t count = 0;
    // The lock is taken anew for each message, so handlers may post, send or unregister. With 3
    // messages queued and a limit of 2, two run, 2 is returned and the event stays set.
    while (count < maxMessages) {
        std::shared_ptr<Window> window;
        QueuedMessage item;
        {
            std::lock_guard<std::mutex> guard(reg.lock);
            window = reg.Find(hwnd);
            if (!window || window->queue.empty()) break;
            item = std::move(window->queue.front());
            window->queue.pop_front();
            // Cleared before the handler runs, so that a message the handler posts sets it again.
            if (window->queue.empty()) window->event->Reset();
            window->running.push_back(std::this_thread::get_id());
        }
        RunHandler(reg, window, item.message, item.slot);
        ++count;
    }
    return count;
}

size_t PendingMessageCount(HWND hwnd) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.lock);
    auto window = reg.Find(hwnd);
    return window ? window->queue.size() : 0;
}

std::shared_ptr<Event> GetMessageEvent(HWND hwnd) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.lock);
    auto window = reg.Find(hwnd);
    return window ? window->event : nullptr;
}

}  // namespace Os
