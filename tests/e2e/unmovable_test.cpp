// A file that cannot be moved right now must not cost its chain anything: no generation is
// deleted or shifted, and the one line says that the file itself could not be renamed. On
// Windows another program holds it open without sharing delete (as a running service holds
// its log); on Linux it is immutable, or another user's file in a sticky directory.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

// Keeps a file from being moved while the object lives.
class Pin {
public:
    // Pins `file`; Reason() says why not when that could not be done here.
    explicit Pin(const fs::path& file) : file_(file) {
        if (Program::Get().IsWindows()) {
            HoldOpen();
        } else if (RunProcess({"chattr", "+i", file.string()}, "/", Stdout::Pipe).status == 0) {
            immutable_ = true;
        } else {
            reason_ = "chattr +i needs root and a file system with the immutable flag";
        }
    }
    ~Pin() {
        if (holder_ > 0) {
            kill(holder_, SIGKILL);
            waitpid(holder_, nullptr, 0);
        }
        if (immutable_) {
            RunProcess({"chattr", "-i", file_.string()}, "/", Stdout::Pipe);
        }
    }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

    const std::string& Reason() const { return reason_; }

private:
    // The project's holder program opens the file without sharing delete and writes
    // "<file>.held" once it holds it.
    void HoldOpen() {
        const Program& program = Program::Get();
        const fs::path holder = fs::path(program.Command().back()).parent_path() / "hold_open.exe";
        holder_ = StartProcess({"wine", holder.string(), program.Path(file_), "120"},
                               file_.parent_path(), -1, -1);
        const fs::path marker = file_.string() + ".held";
        for (int i = 0; i < 300 && !fs::exists(marker); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!fs::exists(marker)) {
            reason_ = "the holder program did not start";
        }
    }

    fs::path file_;
    pid_t holder_ = -1;
    bool immutable_ = false;
    std::string reason_;
};

using Unmovable = ProgramTest;

TEST_F(Unmovable, NightAfterNightTheChainStaysWhole) {
    Create({"app.log", day + "app.log", day + "(1)_app.log", day + "(2)_app.log"});
    {
        Pin pin(dir.path() / "app.log");
        if (!pin.Reason().empty()) {
            GTEST_SKIP() << pin.Reason();
        }
        const Snapshot before = Files();
        for (int night = 1; night <= 3; ++night) {
            const RunResult result = Run({"bak2", "app.log"});
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.output, Lines({RenameFailed(P("app.log"), P(day + "app.log"))}))
                << "night " << night;
            EXPECT_EQ(Files(), before) << "night " << night;
        }
    }
    // Once the file is free again the same run rotates as usual.
    fs::remove(dir.path() / "app.log.held");
    EXPECT_EQ(Run({"bak2", "app.log"}).output,
              Lines({Deleted(P(day + "(2)_app.log")),
                     Renamed(P(day + "(1)_app.log"), P(day + "(2)_app.log")),
                     Renamed(P(day + "app.log"), P(day + "(1)_app.log")),
                     Renamed(P("app.log"), P(day + "app.log"))}));
}

TEST_F(Unmovable, EveryModeReportsOnlyTheFilesOwnMove) {
    Create({"app.log", day + "app.log", "(1)_app.log", "(2)_app.log"});
    Pin pin(dir.path() / "app.log");
    if (!pin.Reason().empty()) {
        GTEST_SKIP() << pin.Reason();
    }
    const Snapshot before = Files();
    struct Case {
        std::vector<std::string> arguments;
        std::string newName;
    };
    for (const Case& c :
         {Case{{"tag", "app.log"}, day + "app.log"}, Case{{"bak0", "app.log"}, day + "app.log"},
          Case{{"ret2", "app.log"}, "(1)_app.log"}, Case{{"ret1", "app.log"}, "(1)_app.log"}}) {
        EXPECT_EQ(Run(c.arguments).output, Lines({RenameFailed(P("app.log"), P(c.newName))}))
            << c.arguments[0];
        EXPECT_EQ(Files(), before) << c.arguments[0];
    }
    const std::time_t start = std::time(nullptr);
    const RunResult stamped = Run({"app.log"});
    const std::time_t end = std::time(nullptr);
    bool matched = false;
    for (std::time_t t = start; t <= end; ++t) {
        matched |=
            stamped.output == Lines({RenameFailed(P("app.log"), P(StampPrefix(t) + "app.log"))});
    }
    EXPECT_TRUE(matched) << stamped.output;
    EXPECT_EQ(Files(), before);
    // ret0 has no step at all, so nothing to report.
    EXPECT_EQ(Run({"ret0", "app.log"}).output, "");
}

} // namespace
