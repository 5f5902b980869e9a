#pragma once
// An HTTPS server of update information and signed packages, on the test
// certificate, for the updater tests.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CabWriter.h"
#include "HttpTestServer.h"
#include "UpdaterTestSupport.h"

namespace updatertest {

class UpdateServer {
public:
    using Shape = std::function<void(advtest::HttpAnswer&)>;

    explicit UpdateServer(fs::path folder) : m_Folder(std::move(folder)) {}
    bool ok() const { return m_Server.Ok(); }
    std::string Url(const std::string& path) const { return m_Server.Url(path); }
    advtest::HttpTestServer& server() { return m_Server; }

    // Serves `body` at `path`; `shape` changes the answer.
    void Serve(const std::string& path, const std::string& body, Shape shape = nullptr) {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Routes[path] = Route{body, std::move(shape)};
    }
    void Unserve(const std::string& path) {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Routes.erase(path);
    }
    std::string Body(const std::string& path) {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Routes[path].body;
    }
    // A signed package at /<name> and its signature at /<name>.sig.
    bool Publish(const std::string& name, const std::vector<CabEntry>& entries, int version = 65,
                 const std::string& key = "sign.key") {
        std::string cab = (m_Folder / name).string();
        if (!WriteCabinet(cab, entries) || !Sign(Pki(key), version, cab)) return false;
        Serve("/" + name, hvtest::ReadFile(cab));
        Serve("/" + name + ".sig", hvtest::ReadFile(cab + ".sig"));
        return true;
    }
    void Info(const std::string& text) { Serve("/version.txt", text); }
    std::vector<std::string> Targets() {
        std::vector<std::string> t;
        for (const advtest::HttpRequest& r : m_Server.Requests()) t.push_back(r.target);
        return t;
    }

private:
    struct Route {
        std::string body;
        Shape shape;
    };
    fs::path m_Folder;
    std::mutex m_Lock;
    std::map<std::string, Route> m_Routes;
    advtest::HttpTestServer m_Server{[this](const advtest::HttpRequest& r) {
                                         std::lock_guard<std::mutex> g(m_Lock);
                                         auto it = m_Routes.find(r.target);
                                         if (it == m_Routes.end()) return advtest::HttpAnswer(404, "missing");
                                         advtest::HttpAnswer a(200, it->second.body);
                                         if (it->second.shape) it->second.shape(a);
                                         return a;
                                     },
                                     advtest::HttpTlsFiles{Pki("server.pem"), Pki("server.key")}};
};

}  // namespace updatertest
