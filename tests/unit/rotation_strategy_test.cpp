// Every way of finding and running the rotation's steps runs on copies of the same directory,
// with the real file system; their lines and the directories they leave must be those of the
// rules, as the model below states them for files, read-only files and directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "case_names.h"
#include "console.h"
#include "fixture.h"
#include "rotation.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string name;
    enum Kind { File, ReadOnlyFile, Directory } kind = File;
};

// The file being rotated is "test.dat" in all cases. With an empty prefix, level 0 is that file
// itself.
struct StrategyCase {
    const char* title;
    std::string prefix;
    std::int32_t generations;
    std::vector<Entry> entries;
};

// Rotate fills this from the real run and Model from the rules, in the same spelling, so the two
// compare directly.
struct Outcome {
    std::vector<std::string> lines;
    Snapshot directory;
};

Outcome Rotate(const StrategyCase& c, RotationStrategy strategy) {
    TempDir dir;
    for (const Entry& e : c.entries) {
        if (e.kind == Entry::Directory) {
            fs::create_directory(dir.path() / e.name);
            continue;
        }
        // The content names the file it was written as, so the snapshot shows after the renames
        // which file ended up where.
        WriteFile(dir.path() / e.name, "content of " + e.name);
        if (e.kind == Entry::ReadOnlyFile) {
            MakeReadOnly(dir.path() / e.name);
        }
    }
    // Collects the printed bytes. The `true` below asks for the terminal form, in which lines go
    // out at once and end in CR LF; the splitting loop relies on both.
    std::string output;
    SetStandardOutput(
        [&](std::string_view bytes) {
            output += bytes;
            return true;
        },
        true);
    RunState state;
    state.Prefix = c.prefix;
    state.Generations = c.generations;
    state.Directory = dir.slash();
    state.FileName = "test.dat";
    {
        RunDirectory directory(state.Directory);
        RotateBackups(state, directory, strategy);
    }

    Outcome outcome{{}, TakeSnapshot(dir.path())};
    // Cuts at CR LF: "ab\r\ncd\r\n" gives "ab" from 0 to 2 and then "cd" from 4. Bytes without a
    // closing CR LF are not counted as a line.
    for (std::size_t start = 0, end; (end = output.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        std::string line = output.substr(start, end - start);
        // A rename line holds the directory twice, so the search repeats until none is left. The
        // path differs from run to run, and the model writes "<D>/" in its place.
        for (std::size_t at; (at = line.find(state.Directory)) != std::string::npos;) {
            line.replace(at, state.Directory.size(), "<D>/");
        }
        outcome.lines.push_back(line);
    }
    return outcome;
}

// The rules for a directory that nobody else touches: whole or not at all (a file whose target
// is a directory blocks the night, counted from the top); the top deleted, a read-only top
// staying and failing the move into it; every other file one level up.
Outcome Model(const StrategyCase& c) {
    // Holds the directory as it was at the start and is not changed by the moves below; only
    // outcome.directory is. A file moves at most once, so asking about the starting state is
    // enough.
    std::map<std::string, Entry::Kind> kinds;
    Outcome outcome;
    for (const Entry& e : c.entries) {
        kinds[e.name] = e.kind;
        outcome.directory[e.name] = e.kind == Entry::Directory ? "<dir>"
                                    : e.kind == Entry::ReadOnlyFile
                                        ? "content of " + e.name + " [ro]"
                                        : "content of " + e.name;
    }
    const auto name = [&](std::int64_t level) {
        return level < 0    ? std::string("test.dat")
               : level == 0 ? c.prefix + "test.dat"
                            : c.prefix + "(" + std::to_string(level) + ")_test.dat";
    };
    const auto is = [&](std::int64_t level, std::initializer_list<Entry::Kind> wanted) {
        const auto found = kinds.find(name(level));
        return found != kinds.end() &&
               std::find(wanted.begin(), wanted.end(), found->second) != wanted.end();
    };
    const auto isFile = [&](std::int64_t level) {
        return is(level, {Entry::File, Entry::ReadOnlyFile});
    };
    const auto line = [&](std::int64_t from, std::int64_t to, const char* what) {
        outcome.lines.push_back("Datei: <D>/" + name(from) + " in: <D>/" + name(to) + what);
    };
    // A count of 0 or less makes level 0 the top. Without a prefix, levels 0 and -1 would both be
    // "test.dat", hence the higher bottom.
    const std::int64_t top = c.generations > 0 ? c.generations : 0;
    const std::int64_t bottom = c.prefix.empty() ? 0 : -1;
    // Looks for a block before anything is changed, so a blocked night leaves the directory as it
    // was and prints one line. In "directory in the way" the directory at 6 does not matter
    // because 5 is empty, but the file at 2 would have to go into the directory at 3.
    for (std::int64_t level = top - 1; level >= bottom; --level) {
        if (isFile(level) && is(level + 1, {Entry::Directory})) {
            line(level, level + 1, " Fehler beim umbenennen");
            return outcome;
        }
    }
    if (isFile(top)) {
        const bool stays = is(top, {Entry::ReadOnlyFile});
        outcome.lines.push_back(
            "Datei: <D>/" + name(top) +
            (stays ? " existiert, Fehler beim loeschen" : " existiert, geloescht"));
        if (stays) {
            // With the top still there, the file just below has nowhere to go, and the night ends.
            // "read-only highest stops the rotation" gets two lines, for 6 and for 5; with 7
            // read-only and 6 empty there is just the first.
            if (isFile(top - 1)) {
                line(top - 1, top, " Fehler beim umbenennen");
            }
            return outcome;
        }
        outcome.directory.erase(name(top));
    }
    // From the top down, so the target was emptied before: 2 goes to 3 before 1 goes to 2.
    // Upwards, 1 would overwrite 2.
    for (std::int64_t level = top - 1; level >= bottom; --level) {
        if (isFile(level)) {
            line(level, level + 1, " umbenannt");
            // The " [ro]" mark travels with the content: a read-only file can be renamed, and its
            // missing write bits count only against deleting it at the top.
            outcome.directory[name(level + 1)] = outcome.directory[name(level)];
            outcome.directory.erase(name(level));
        }
    }
    return outcome;
}

class RotationStrategyTest : public testing::TestWithParam<StrategyCase> {};

TEST_P(RotationStrategyTest, EveryStrategyFollowsTheRules) {
    const Outcome model = Model(GetParam());
    // Two empty lists of lines would be equal too, so a case in which nothing happens is not
    // accepted.
    EXPECT_FALSE(model.lines.empty());
    for (RotationStrategy strategy : {RotationStrategy::EveryNumber, RotationStrategy::ExistingOnly,
                                      RotationStrategy::Automatic}) {
        const Outcome other = Rotate(GetParam(), strategy);
        EXPECT_EQ(other.lines, model.lines) << static_cast<int>(strategy);
        EXPECT_EQ(other.directory, model.directory) << static_cast<int>(strategy);
    }
}

void PrintTo(const StrategyCase& c, std::ostream* out) {
    *out << c.title;
}

// Of these, "test.dat", "Montag_test.dat" and "Montag_(5)_test.dat" are the chain; the other names
// come close, with a leading zero, a sign, a blank, other case or another prefix, and must stay.
// With a count of 70, 5 moves to 6; with a count of 3 it lies above the top and stays too.
const std::vector<Entry> kLookAlikes = {
    {"test.dat"},
    {"Montag_test.dat"},
    {"Montag_(01)_test.dat"},
    {"Montag_(007)_test.dat"},
    {"Montag_(0)_test.dat"},
    {"Montag_()_test.dat"},
    {"Montag_(-1)_test.dat"},
    {"Montag_(+2)_test.dat"},
    {"Montag_( 3)_test.dat"},
    {"Montag_(1a)_test.dat"},
    {"Montag_(2)_test.dat.bak"},
    {"xMontag_(2)_test.dat"},
    {"Montag_(2)_test.da"},
    {"montag_(2)_test.dat"},
    {"Montag_(2)_TEST.DAT"},
    {"Montag_(2)test.dat"},
    {"Montag_(99999999999)_test.dat"},
    {"Dienstag_(1)_test.dat"},
    {"Dienstag_test.dat"},
    {"(1)_test.dat"},
    {"Montag_(5)_test.dat"},
};

// A chain with gaps among `unrelated` other files.
std::vector<Entry> Crowded(int unrelated) {
    // With a count of 13 the copy at 13 is the top and is deleted, 9 moves to 10 and 2 to 3. With
    // a count of 20, 13 moves to 14.
    std::vector<Entry> entries = {
        {"test.dat"}, {"Montag_(2)_test.dat"}, {"Montag_(9)_test.dat"}, {"Montag_(13)_test.dat"}};
    for (int i = 0; i < unrelated; ++i) {
        entries.push_back({"other-" + std::to_string(i) + ".log"});
    }
    return entries;
}

// In "gaps and members above the count" 12 is deleted, 7 goes to 8, 4 to 5, 3 to 4 and 1 to 2,
// while 13 and 40 stay. In "read-only member in the middle" 5 leaves for 6 before the read-only 4
// takes its place. Crowded(156) makes 160 entries with its four chain files, Crowded(300) makes
// 304.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, RotationStrategyTest,
    testing::Values(
        StrategyCase{"full chain",
                     "Montag_",
                     5,
                     {{"test.dat"},
                      {"Montag_test.dat"},
                      {"Montag_(1)_test.dat"},
                      {"Montag_(2)_test.dat"},
                      {"Montag_(3)_test.dat"},
                      {"Montag_(4)_test.dat"},
                      {"Montag_(5)_test.dat"}}},
        StrategyCase{"gaps and members above the count",
                     "Montag_",
                     12,
                     {{"test.dat"},
                      {"Montag_(1)_test.dat"},
                      {"Montag_(3)_test.dat"},
                      {"Montag_(4)_test.dat"},
                      {"Montag_(7)_test.dat"},
                      {"Montag_(12)_test.dat"},
                      {"Montag_(13)_test.dat"},
                      {"Montag_(40)_test.dat"}}},
        StrategyCase{"only the highest", "Montag_", 100, {{"test.dat"}, {"Montag_(100)_test.dat"}}},
        StrategyCase{"nothing but the file", "Montag_", 300, {{"test.dat"}}},
        StrategyCase{"read-only highest stops the rotation",
                     "Montag_",
                     6,
                     {{"test.dat"},
                      {"Montag_test.dat"},
                      {"Montag_(1)_test.dat"},
                      {"Montag_(5)_test.dat"},
                      {"Montag_(6)_test.dat", Entry::ReadOnlyFile}}},
        StrategyCase{"read-only member in the middle",
                     "Montag_",
                     9,
                     {{"test.dat"},
                      {"Montag_(2)_test.dat"},
                      {"Montag_(4)_test.dat", Entry::ReadOnlyFile},
                      {"Montag_(5)_test.dat"}}},
        StrategyCase{
            "read-only highest without a source",
            "Montag_",
            7,
            {{"test.dat"}, {"Montag_(7)_test.dat", Entry::ReadOnlyFile}, {"Montag_(3)_test.dat"}}},
        StrategyCase{"directory in the way",
                     "Montag_",
                     9,
                     {{"test.dat"},
                      {"Montag_test.dat"},
                      {"Montag_(1)_test.dat"},
                      {"Montag_(2)_test.dat"},
                      {"Montag_(3)_test.dat", Entry::Directory},
                      {"Montag_(6)_test.dat", Entry::Directory}}},
        StrategyCase{
            "directory as the current copy",
            "Montag_",
            3,
            {{"test.dat"}, {"Montag_test.dat", Entry::Directory}, {"Montag_(1)_test.dat"}}},
        StrategyCase{"look-alike names are left alone", "Montag_", 70, kLookAlikes},
        StrategyCase{"look-alikes with a small count", "Montag_", 3, kLookAlikes},
        StrategyCase{"ret chain without a prefix",
                     "",
                     80,
                     {{"test.dat"},
                      {"(1)_test.dat"},
                      {"(2)_test.dat"},
                      {"(02)_test.dat"},
                      {"(79)_test.dat"},
                      {"(80)_test.dat"},
                      {"Montag_(1)_test.dat"}}},
        StrategyCase{"crowded directory", "Montag_", 13, Crowded(300)},
        StrategyCase{"listing just within its limit", "Montag_", 20, Crowded(156)},
        StrategyCase{
            "count one",
            "Montag_",
            1,
            {{"test.dat"}, {"Montag_test.dat"}, {"Montag_(1)_test.dat"}, {"Montag_(2)_test.dat"}}}),
    CaseName<StrategyCase>);

} // namespace
