/*
 * Creates scratch directories in which tests work on real files, and turns a directory's entries
 * into a sorted map, so that two snapshots compare equal whatever order the system lists them in.
 * Setting up throws on failure, while the walk, permission changes and removal at the end put
 * their errors in a code that is ignored.
 */
#include "fixture.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate =
            fs::temp_directory_path() / ("kerbelstatter-test-" + std::to_string(seed()));
        // False means that the directory already exists, so another number is tried and an
        // existing directory is not taken over.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary directory");
}

TempDir::~TempDir() {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Changing permissions follows links, so a link is skipped lest its target, perhaps
        // outside this directory, be altered.
        if (!it->is_symlink()) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

void WriteFile(const fs::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    // An empty file and one that cannot be opened both end up as an empty string.
    content << in.rdbuf();
    return content.str();
}

void MakeReadOnly(const fs::path& file) {
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

Snapshot TakeSnapshot(const fs::path& directory) {
    Snapshot snapshot;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        // Asked first because is_directory follows links and would report a link to a directory as
        // "<dir>".
        if (entry.is_symlink()) {
            snapshot[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            snapshot[name] = "<dir>";
        } else {
            const auto perms = entry.status().permissions();
            const bool writable = (perms & (fs::perms::owner_write | fs::perms::group_write |
                                            fs::perms::others_write)) != fs::perms::none;
            snapshot[name] = ReadFile(entry.path()) + (writable ? "" : " [ro]");
        }
    }
    return snapshot;
}
