#pragma once
// XDG_DATA_HOME in a fresh temporary folder for the life of the object, and
// so a home Trash of its own: what a test deletes never reaches the user's
// Trash, and goes away with the folder.
#include <filesystem>

#include "ScopedEnv.h"
#include "TempDir.h"

namespace hvtest {

class TemporaryDataHome {
public:
    const std::filesystem::path& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    ScopedEnv m_env{"XDG_DATA_HOME", m_dir.path().string()};
};

}  // namespace hvtest
