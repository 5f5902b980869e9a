#include "HVSync/FileViews/FolderListing.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include <QMetaObject>
#include <QObject>

#include "Base/Exception.h"

namespace HVShare {

namespace {

// The listing threads still running.
struct Threads {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

Threads& AllThreads() {
    // Never destroyed: a thread may end while the process's statics go.
    static Threads* threads = new Threads();
    return *threads;
}

void WaitAtExit() { CFolderListing::WaitForAllThreads(5000); }

}  // namespace

CFolderListing::CFolderListing(QObject* receiver, Delivery delivery)
    : m_Receiver(receiver), m_Delivery(std::move(delivery)) {}

CFolderListing::~CFolderListing() = default;

std::shared_ptr<CFolderListing> CFolderListing::Start(QObject* receiver, Work work, Delivery delivery) {
    // Registered at the first listing: it runs before the statics made
    // earlier (the log among them) are destroyed.
    static const bool registered = std::atexit(WaitAtExit) == 0;
    (void)registered;
    std::shared_ptr<CFolderListing> listing(new CFolderListing(receiver, std::move(delivery)));
    {
        std::lock_guard<std::mutex> lock(AllThreads().mutex);
        ++AllThreads().running;
    }
    std::thread([listing, work = std::move(work)]() mutable {
        // A throwing file system (one not wrapped to report failures as
        // results) fails the listing, as a null listing does.
        try {
            work(*listing);
        } catch (Base::Exception* e) {
            delete e;
        } catch (...) {
        }
        // What the work held goes before the listing counts as ended.
        work = nullptr;
        listing->Finish();
        listing.reset();
        Threads& threads = AllThreads();
        std::lock_guard<std::mutex> lock(threads.mutex);
        --threads.running;
        threads.ended.notify_all();
    }).detach();
    return listing;
}

void CFolderListing::Finish() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Done = true;
    m_Finished.notify_all();
    if (m_Cancelled || !m_Receiver) return;
    // Under the lock: Cancel (the receiver's destructor) waits for the post.
    std::shared_ptr<CFolderListing> self = shared_from_this();
    QMetaObject::invokeMethod(
        m_Receiver,
        [self] {
            Delivery delivery;
            {
                std::lock_guard<std::mutex> lock(self->m_Mutex);
                if (self->m_Cancelled) return;
                delivery = self->m_Delivery;
            }
            if (delivery) delivery(self);
        },
        Qt::QueuedConnection);
}

void CFolderListing::Cancel() {
    Delivery dropped;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Cancelled = true;
    dropped.swap(m_Delivery);
}

bool CFolderListing::IsCancelled() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Cancelled;
}

void CFolderListing::Wait() const {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Finished.wait(lock, [this] { return m_Done; });
}

bool CFolderListing::IsFinished() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Done;
}

bool CFolderListing::WaitForAllThreads(int milliseconds) {
    Threads& threads = AllThreads();
    std::unique_lock<std::mutex> lock(threads.mutex);
    auto none = [&threads] { return threads.running == 0; };
    if (milliseconds < 0) {
        threads.ended.wait(lock, none);
        return true;
    }
    return threads.ended.wait_for(lock, std::chrono::milliseconds(milliseconds), none);
}

}  // namespace HVShare
