#pragma once
// A test certificate authority and a server certificate it signed for
// 127.0.0.1, as PEM files in a temporary folder (for HTTPS tests against
// HttpTestServer). Every object makes fresh keys.
#include <string>

#include "TempDir.h"

namespace hvtest {

class TestPki {
public:
    TestPki();
    bool ok() const { return m_Ok; }
    const std::string& CaFile() const { return m_Ca; }
    const std::string& CertificateFile() const { return m_Cert; }
    const std::string& KeyFile() const { return m_Key; }

private:
    TempDir m_Dir;
    std::string m_Ca, m_Cert, m_Key;
    bool m_Ok = false;
};

}  // namespace hvtest
