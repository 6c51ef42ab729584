// Real temporary directories for the tests, and a way to compare what is in them.
#pragma once

#include <filesystem>
#include <map>
#include <string>

// A fresh directory under the system's temporary directory, removed with everything in it
// (write bits restored first) when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // path() as a string with a trailing "/".
    std::string slash() const { return path_.string() + "/"; }

private:
    std::filesystem::path path_;
};

// Writes `content` to `file`, replacing it.
void WriteFile(const std::filesystem::path& file, const std::string& content);

// Reads the whole file.
std::string ReadFile(const std::filesystem::path& file);

// Takes every write bit off the file.
void MakeReadOnly(const std::filesystem::path& file);

// Every entry of a directory, not recursive: a file as its content (with " [ro]" added when
// no write bit is set), a directory as "<dir>", a symlink as "-> target".
using Snapshot = std::map<std::string, std::string>;
Snapshot TakeSnapshot(const std::filesystem::path& directory);
