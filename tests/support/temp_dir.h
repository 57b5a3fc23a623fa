#pragma once

#include <filesystem>
#include <string>

namespace kv::test {

// A fresh folder under the system's temporary folder, removed with its content at the end.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "korvell-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Writes a file below the folder (creating parent folders) and returns its path.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path path_;
};

// Changes the working folder for the life of the guard.
class CwdGuard {
public:
    explicit CwdGuard(const std::filesystem::path& dir);
    ~CwdGuard();

private:
    std::filesystem::path old_;
};

}  // namespace kv::test
