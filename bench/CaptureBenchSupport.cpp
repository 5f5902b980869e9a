/*
 * Measures how fast a window server hands out screen changes by calling its change procedure in a
 * timed loop. A virtual screen is started first, then a server on its display, and the run drives
 * that server. The calling thread queues replies with their arrival times, while a decoder thread
 * applies them in the same order, tallies the frame marker each one shows and lets a gated drawer
 * go on. One mutex guards the queue and the done flag.
 */
#include "CaptureBenchSupport.h"

namespace capturebench {

bool StartScreen(hvtest::XvfbServer& xvfb, const char* program) {
    hvtest::XvfbServer::Options options;
    options.width = W;
    options.height = H;
    // The drawer paints the frame number as a 24-bit colour, and the marker is read back from
    // 24-bit images only.
    options.depth = 24;
    if (xvfb.Start(options)) return true;
    std::fprintf(stderr, "%s: cannot start Xvfb: %s\n", program, xvfb.error().c_str());
    return false;
}

Figures RunPipeline(CWindowServer* server, FrameSource& drawer, double seconds, Gate* gate) {
    CWindowServer::CDisplayCallback* procedure = server->get_DisplayStateChangesCallback().Get();
    CWindowServer::CDisplayCallback* full = server->get_DisplayStateCallback().Get();
    Tally tally(drawer);
    std::mutex mutex;
    std::condition_variable cv;
    struct Reply {
        SmartPtr<Base::ByteArray> bytes;
        bool fullState;
        Clock::time_point at;
    };
    std::deque<Reply> queue;
    bool done = false;
    ReplyFollower follower;
    Clock::duration following{}, pixels{}, other{};
    std::thread decoder([&] {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return done || !queue.empty(); });
            // Empty here means done is set, so replies still queued at the end are decoded before
            // the thread leaves.
            if (queue.empty()) return;
            auto item = queue.front();
            queue.pop_front();
            lock.unlock();
            const Clock::time_point from = Clock::now();
            const uint32_t marker = follower.Follow(item.bytes.Get(), item.fullState);
            following += Clock::now() - from;
            tally.Saw(marker, item.at);
            if (gate) gate->Show(marker);
        }
    });
    SmartPtr<Base::MemoryStream> request = new Base::MemoryStream();
    for (uint32_t v : {24u, 0u, 0u}) Base::WritePrimitive(request.Get(), v);
    const SmartPtr<Base::ByteArray> body = request->ToArray();
    {
        // Each run starts from a full state, as a viewer does.
        Transports::CCallbackParams state(body, new Base::ByteArray(static_cast<uint64_t>(0)));
        full->Invoke(state);
        std::lock_guard<std::mutex> guard(mutex);
        queue.push_back({state.m_Output, true, Clock::now()});
    }
    uint64_t calls = 0;
    // The drawer's counters run on across runs, so this run's share is the difference from these
    // starting values.
    const uint32_t firstDrawn = drawer.Last();
    const double drawMs = drawer.DrawMs();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Clock::time_point now = start;
    while (now < end) {
        Transports::CCallbackParams params(body, new Base::ByteArray(static_cast<uint64_t>(0)));
        const Clock::time_point from = Clock::now();
        procedure->Invoke(params);
        // A reply of a few kB at most carries no pixels (the cursor, nothing).
        (params.m_Output->get_Length() > 16384 ? pixels : other) += Clock::now() - from;
        SmartPtr<Base::ByteArray> fullState;
        // No change set came, so a full state is fetched and queued in its place. That fetch is in
        // neither the pixel nor the other time and adds no call, but it does delay the arrival
        // time taken below.
        if (params.m_Output->get_Length() < 4 || !params.m_Output->get_Data()[0]) {
            Transports::CCallbackParams state(body, new Base::ByteArray(static_cast<uint64_t>(0)));
            full->Invoke(state);
            fullState = state.m_Output;
        }
        now = Clock::now();
        ++calls;
        std::lock_guard<std::mutex> guard(mutex);
        // Every reply is followed (a missed XOR set would spoil the picture).
        if (fullState) queue.push_back({fullState, true, now});
        else queue.push_back({params.m_Output, false, now});
        cv.notify_one();
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        done = true;
        cv.notify_one();
    }
    // The follower and the time totals have no lock of their own; they may be read only after this
    // join.
    decoder.join();
    // The last call can run past the end, so rates use the time really taken: 5.02 s, say, for 5
    // asked.
    Figures f = tally.Result(Ms(now - start) / 1000.0, calls);
    f.drawn = (drawer.Last() - firstDrawn) / (Ms(now - start) / 1000.0);
    f.share = follower.MeanShare();
    // Costs are spread over the frames seen, not those drawn: 200 frames drawn at 2 ms each with
    // 100 seen give a drawMs of 4.
    if (f.frames) {
        const double n = static_cast<double>(f.frames);
        f.pixelsMs = Ms(pixels) / n;
        f.otherMs = Ms(other) / n;
        f.followMs = Ms(following) / n;
        f.drawMs = (drawer.DrawMs() - drawMs) / n;
    }
    return f;
}

SmartPtr<CWindowServer> MakeServer(const std::string& display, const Platform::OSVersionFacts* facts,
                                   SmartPtr<Transports::CTcpChannel>& holder) {
    DisplayWindowEnvironment env;
    env.displayName = display;
    env.version = facts;
    SmartPtr<CWindowServer> server = new CWindowServer(env);
    // The procedure objects are made when the server takes a channel; this
    // one is never started.
    holder = new Transports::CTcpChannel(Transports::DefaultStatusCallback, 0, u"127.0.0.1");
    // The channel must be taken before a run, which fetches the procedure objects from the server.
    // On failure the holder still keeps the channel.
    if (!server->CreateDisplayWindow() || !server->UseChannel(holder.Get())) return nullptr;
    server->Start(0);
    return server;
}

}  // namespace capturebench
