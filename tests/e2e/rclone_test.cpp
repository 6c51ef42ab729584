// The Linux program on a real FUSE store that has neither RENAME_NOREPLACE nor hard links:
// an rclone mount of a local directory, started by the CTest fixture (tests/fuse). Files are
// made in the directory behind the mount and checked there; the program runs on the mount.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

class OnRclone : public testing::Test {
protected:
    void SetUp() override {
        WaitAwayFromMidnight();
        const char* root = std::getenv("KERBELSTATTER_RCLONE_DIR");
        if (root == nullptr || *root == '\0') {
            GTEST_SKIP() << "no rclone mount: these tests run as the e2e-rclone test of CTest";
        }
        if (program.IsWindows()) {
            GTEST_SKIP() << "a Linux mount, for the Linux program";
        }
        const fs::path base = root;
        if (fs::exists(base / "skip-reason")) {
            GTEST_SKIP() << ReadFile(base / "skip-reason");
        }
        Use(base / "src", base / "mnt");
    }

    // Works in this test's own directory behind `store` and on `mount`.
    void Use(const fs::path& store, const fs::path& mount) {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        source = store / name;
        mounted = mount / name;
        fs::remove_all(source);
        fs::create_directory(source);
    }

    // Creates the files behind the mount (content: their own name) and waits until the mount
    // shows all of them.
    void Create(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            WriteFile(source / name, name);
        }
        WaitForMount();
    }

    // Waits until the mount shows every entry made behind it.
    void WaitForMount() {
        for (int i = 0; i < 100; ++i) {
            std::error_code missing;
            if (fs::is_directory(mounted, missing) &&
                TakeSnapshot(mounted).size() == TakeSnapshot(source).size()) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "the mount does not show the files";
    }

    RunResult Run(const std::vector<std::string>& arguments) const {
        RunResult result = program.Run(arguments, mounted);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.status, 0);
        return result;
    }

    std::string P(const std::string& name) const { return program.Dir(mounted) + name; }
    Snapshot Files() const { return TakeSnapshot(source); }

    const Program& program = Program::Get();
    const std::string day = TodayPrefix();
    fs::path source;
    fs::path mounted;
};

TEST_F(OnRclone, FullBakRotation) {
    Create({"app.log", day + "app.log", day + "(1)_app.log", day + "(2)_app.log"});
    EXPECT_EQ(Run({"bak2", "app.log"}).output,
              Lines({Deleted(P(day + "(2)_app.log")),
                     Renamed(P(day + "(1)_app.log"), P(day + "(2)_app.log")),
                     Renamed(P(day + "app.log"), P(day + "(1)_app.log")),
                     Renamed(P("app.log"), P(day + "app.log"))}));
    EXPECT_EQ(Files(), (Snapshot{{day + "app.log", "app.log"},
                                 {day + "(1)_app.log", day + "app.log"},
                                 {day + "(2)_app.log", day + "(1)_app.log"}}));
}

TEST_F(OnRclone, LongChainFoundByListing) {
    Create({"app.log", day + "app.log", day + "(1)_app.log", day + "(7)_app.log",
            day + "(19)_app.log", day + "(20)_app.log"});
    EXPECT_EQ(Run({"bak20", "app.log"}).output,
              Lines({Deleted(P(day + "(20)_app.log")),
                     Renamed(P(day + "(19)_app.log"), P(day + "(20)_app.log")),
                     Renamed(P(day + "(7)_app.log"), P(day + "(8)_app.log")),
                     Renamed(P(day + "(1)_app.log"), P(day + "(2)_app.log")),
                     Renamed(P(day + "app.log"), P(day + "(1)_app.log")),
                     Renamed(P("app.log"), P(day + "app.log"))}));
    EXPECT_EQ(Files(), (Snapshot{{day + "app.log", "app.log"},
                                 {day + "(1)_app.log", day + "app.log"},
                                 {day + "(2)_app.log", day + "(1)_app.log"},
                                 {day + "(8)_app.log", day + "(7)_app.log"},
                                 {day + "(20)_app.log", day + "(19)_app.log"}}));
}

TEST_F(OnRclone, RetModeFreesTheName) {
    Create({"app.log", "(1)_app.log"});
    EXPECT_EQ(Run({"ret2", "app.log"}).output, Lines({Renamed(P("(1)_app.log"), P("(2)_app.log")),
                                                      Renamed(P("app.log"), P("(1)_app.log"))}));
    EXPECT_EQ(Files(), (Snapshot{{"(1)_app.log", "app.log"}, {"(2)_app.log", "(1)_app.log"}}));
}

TEST_F(OnRclone, DirectoryInTheWayIsNeverReplaced) {
    Create({"app.log", day + "app.log", day + "(1)_app.log"});
    fs::create_directory(source / (day + "(2)_app.log"));
    WaitForMount();
    const Snapshot before = Files();
    EXPECT_EQ(Run({"bak3", "app.log"}).output,
              Lines({RenameFailed(P(day + "(1)_app.log"), P(day + "(2)_app.log"))}));
    EXPECT_EQ(Files(), before);
}

// With rclone's default directory cache the mount answers from a listing up to 5 minutes old.
// A file that reached the store behind the mount in that time is invisible to the look-up
// before the plain rename, so the rename replaces it, with no line. The store offers no
// exclusive create either (a create there overwrites what the cache does not show), so no
// way of the tool's can see the file; the README states this window and the mount option
// that closes it (--dir-cache-time 0s, as the other tests here use).
TEST_F(OnRclone, ACachedListingHidesAFileThatArrivedMeanwhile) {
    const fs::path base = std::getenv("KERBELSTATTER_RCLONE_DIR");
    Use(base / "cached-src", base / "cached-mnt");
    Create({"app.log", day + "app.log", day + "(1)_app.log"});
    WriteFile(source / (day + "(2)_app.log"), "arrived behind the mount");
    ASSERT_FALSE(fs::exists(mounted / (day + "(2)_app.log"))) << "the mount does not cache";
    EXPECT_EQ(Run({"bak2", "app.log"}).output,
              Lines({Renamed(P(day + "(1)_app.log"), P(day + "(2)_app.log")),
                     Renamed(P(day + "app.log"), P(day + "(1)_app.log")),
                     Renamed(P("app.log"), P(day + "app.log"))}));
    EXPECT_EQ(Files(), (Snapshot{{day + "app.log", "app.log"},
                                 {day + "(1)_app.log", day + "app.log"},
                                 {day + "(2)_app.log", day + "(1)_app.log"}}));
}

} // namespace
