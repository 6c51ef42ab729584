// Every remedy done exactly as the reason writes it: each case makes a cause, checks the name and
// the cause that the reason gives, does what its remedy says (a command is run as written, by
// the user it names), and then the next night rotates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

// The first reason line in `errors` split into its name, its cause, its holder and its remedy.
struct Reason {
    std::string name;
    std::string cause; // up to " von ", "; System: " or "; Abhilfe: "
    std::string holder;
    std::string remedy;
};

Reason ReasonIn(const std::string& errors) {
    Reason reason;
    const std::string start = "Grund: ";
    const std::size_t end = errors.find("\r\n");
    EXPECT_EQ(errors.substr(0, start.size()), start) << errors;
    if (end == std::string::npos) {
        ADD_FAILURE() << "no reason line: " << errors;
        return reason;
    }
    std::string line = errors.substr(start.size(), end - std::min(end, start.size()));
    const std::size_t remedy = line.find("; Abhilfe: ");
    if (remedy != std::string::npos) {
        reason.remedy = line.substr(remedy + 11);
        line.resize(remedy);
    }
    line = line.substr(0, line.find("; System: "));
    const std::size_t colon = line.find(": ");
    reason.name = line.substr(0, colon);
    reason.cause = colon == std::string::npos ? "" : line.substr(colon + 2);
    const std::size_t by = reason.cause.find(" von ");
    if (by != std::string::npos) {
        reason.holder = reason.cause.substr(by + 5);
        reason.cause.resize(by);
    }
    return reason;
}

using E2E = ProgramTest;

// The Linux program's own causes, as root and as the unprivileged user nobody.
class Remedies : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (program.IsWindows()) {
            GTEST_SKIP() << "the Linux program's permissions; the .exe's are below";
        }
        // Every user may reach the test directory and run the program copied into it.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        fs::copy_file(program.Command().back(), copy);
        logs = dir.path() / "logs";
    }

    // Runs the program as `user` ("root" or "nobody") on `arguments` with reasons on.
    RunResult RunAs(const std::string& user, const std::vector<std::string>& arguments) const {
        std::vector<std::string> command;
        if (user != "root") {
            command = {"setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups"};
        }
        command.insert(command.end(), {"env", "KERBELSTATTER_REASONS=1", copy.string()});
        command.insert(command.end(), arguments.begin(), arguments.end());
        return RunProcess(command, dir.path(), Stdout::Pipe);
    }

    // Runs `remedy` as written, in a shell of `user`'s; its status.
    int Apply(const std::string& user, const std::string& remedy) const {
        std::vector<std::string> command;
        if (user != "root") {
            command = {"setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups"};
        }
        command.insert(command.end(), {"sh", "-c", remedy});
        return RunProcess(command, dir.path(), Stdout::Pipe).status;
    }

    // The directory logs/ (owned by `owner`, mode `mode` once filled) with app.log and its current
    // copy, both owned by `owner` too.
    void MakeLogs(uid_t owner, mode_t mode) const {
        fs::create_directories(logs);
        for (const std::string& name : {std::string("app.log"), day + "app.log"}) {
            WriteFile(logs / name, name);
            ASSERT_EQ(chown((logs / name).c_str(), owner, owner == 0 ? 0 : 65534), 0);
        }
        ASSERT_EQ(chown(logs.c_str(), owner, owner == 0 ? 0 : 65534), 0);
        ASSERT_EQ(chmod(logs.c_str(), mode), 0);
    }

    fs::path copy = dir.path() / "kerbelstatter";
    fs::path logs;
};

constexpr uid_t kNobody = 65534;

TEST_F(Remedies, EachCommandHelpsTheUserItNames) {
    const std::string d = logs.string() + "/";
    struct Case {
        std::string what;
        std::function<void()> prepare;
        std::string user;   // who runs the night
        std::string name;   // the name the reason gives
        std::string cause;  // its cause
        std::string remedy; // exactly
        std::string fixer;  // who does the remedy: runs its command, or the night again
    };
    const std::string top = d + day + "app.log";
    const auto readOnlyTop = [&](uid_t owner) {
        return [&, owner] {
            MakeLogs(owner, 0755);
            ASSERT_EQ(chmod(top.c_str(), 0444), 0);
            if (owner != 0) {
                ASSERT_EQ(chown(top.c_str(), 0, 0), 0); // root's file in nobody's directory
            }
        };
    };
    const std::vector<Case> cases = {
        {"a read-only top, root's night", readOnlyTop(0), "root", top,
         "schreibgeschuetzt (kein Schreibrecht)", "chmod u+w '" + top + "'", "root"},
        {"root's read-only top in nobody's directory", readOnlyTop(kNobody), "nobody", top,
         "schreibgeschuetzt (kein Schreibrecht)", "als root: chmod u+w '" + top + "'", "root"},
        {"root's directory that nobody may not write", [&] { MakeLogs(0, 0755); }, "nobody", d,
         "keine Berechtigung, im Verzeichnis zu schreiben", "als root laufen lassen", "root"},
        {"a move of nobody's in root's directory",
         [&] {
             MakeLogs(0, 0755);
             fs::remove(top);
         },
         "nobody", d, "keine Berechtigung, im Verzeichnis zu schreiben", "als root laufen lassen",
         "root"},
        {"nobody's directory that nobody may not write", [&] { MakeLogs(kNobody, 0555); }, "nobody",
         d, "keine Berechtigung, im Verzeichnis zu schreiben", "chmod u+w '" + d + "'", "nobody"},
        {"nobody's directory that nobody may not search", [&] { MakeLogs(kNobody, 0666); },
         "nobody", d, "keine Berechtigung, das Verzeichnis zu durchsuchen", "chmod u+x '" + d + "'",
         "nobody"},
    };
    for (const Case& c : cases) {
        fs::remove_all(logs);
        c.prepare();
        const RunResult failed = RunAs(c.user, {"tag", d + "app.log"});
        const Reason reason = ReasonIn(failed.errors);
        EXPECT_EQ(reason.name, c.name) << c.what;
        EXPECT_EQ(reason.cause, c.cause) << c.what;
        EXPECT_EQ(reason.remedy, c.remedy) << c.what;
        const std::string as = c.fixer == "root" ? "als root: " : "";
        if (reason.remedy.ends_with(" laufen lassen")) {
            // The night again, as the user the remedy names.
            const RunResult healed = RunAs(c.fixer, {"tag", d + "app.log"});
            EXPECT_EQ(healed.errors, "") << c.what;
        } else {
            const std::string command =
                reason.remedy.substr(reason.remedy.starts_with(as) ? as.size() : 0);
            EXPECT_EQ(Apply(c.fixer, command), 0) << c.what << ": " << command;
            const RunResult healed = RunAs(c.user, {"tag", d + "app.log"});
            EXPECT_EQ(healed.errors, "") << c.what;
        }
        EXPECT_FALSE(fs::exists(logs / "app.log")) << c.what << ": the night after did not rotate";
        EXPECT_EQ(ReadFile(logs / (day + "app.log")), "app.log") << c.what;
        chmod(logs.c_str(), 0755);
    }
    fs::remove_all(logs);
}

// A parent of the directory that the user may not search is named, not the directory itself.
TEST_F(Remedies, AParentThatCannotBeSearchedIsNamed) {
    const fs::path parent = dir.path() / "p";
    logs = parent / "logs";
    const std::string d = logs.string() + "/";
    for (const uid_t owner : {uid_t{0}, kNobody}) {
        fs::remove_all(parent);
        fs::create_directory(parent);
        MakeLogs(kNobody, 0777);
        ASSERT_EQ(chown(parent.c_str(), owner, owner == 0 ? 0 : 65534), 0);
        ASSERT_EQ(chmod(parent.c_str(), 0600), 0);
        const RunResult failed = RunAs("nobody", {"tag", d + "app.log"});
        EXPECT_EQ(failed.output, Lines({Missing(d + "app.log")}));
        const Reason reason = ReasonIn(failed.errors);
        EXPECT_EQ(reason.name, parent.string() + "/");
        EXPECT_EQ(reason.cause, "keine Berechtigung, das Verzeichnis zu durchsuchen");
        if (owner == 0) {
            EXPECT_EQ(reason.remedy, "als root laufen lassen");
            EXPECT_EQ(RunAs("root", {"tag", d + "app.log"}).errors, "");
        } else {
            EXPECT_EQ(reason.remedy, "chmod u+x '" + parent.string() + "/'");
            EXPECT_EQ(Apply("nobody", reason.remedy), 0);
            EXPECT_EQ(RunAs("nobody", {"tag", d + "app.log"}).errors, "");
        }
        EXPECT_FALSE(fs::exists(logs / "app.log")) << owner;
    }
    chmod(parent.c_str(), 0755);
}

// Root's own commands: chattr and umount, each as written, and the next night rotates.
TEST_F(Remedies, RootsCommandsHelp) {
    const std::string d = logs.string() + "/";
    const std::string top = d + day + "app.log";
    struct Case {
        std::string what;
        std::vector<std::string> make; // the command that makes the cause
        std::string cause;
        std::string remedy;
    };
    const std::vector<Case> cases = {
        {"immutable",
         {"chattr", "+i", top},
         "unveraenderlich oder nur anhaengbar",
         "als root: chattr -i -a '" + top + "'"},
        {"append-only",
         {"chattr", "+a", top},
         "unveraenderlich oder nur anhaengbar",
         "als root: chattr -i -a '" + top + "'"},
        {"a mount point",
         {"mount", "--bind", (dir.path() / "elsewhere").string(), top},
         "ein Einhaengepunkt",
         "als root: umount '" + top + "'"},
        {"an immutable directory",
         {"chattr", "+i", logs.string()},
         "das Verzeichnis ist unveraenderlich oder nur anhaengbar",
         "als root: chattr -i -a '" + d + "'"},
    };
    WriteFile(dir.path() / "elsewhere", "elsewhere");
    for (const Case& c : cases) {
        fs::remove_all(logs);
        MakeLogs(0, 0755);
        if (RunProcess(c.make, "/", Stdout::Pipe).status != 0) {
            std::cout << c.what << " skipped: " << c.make.front() << " failed here\n";
            continue;
        }
        const RunResult failed = RunAs("root", {"bak1", d + "app.log"});
        const Reason reason = ReasonIn(failed.errors);
        EXPECT_EQ(reason.name, c.make.back() == logs.string() ? d : top) << c.what;
        EXPECT_EQ(reason.cause, c.cause) << c.what;
        EXPECT_EQ(reason.remedy, c.remedy) << c.what;
        EXPECT_EQ(Apply("root", reason.remedy.substr(std::string("als root: ").size())), 0)
            << c.what;
        EXPECT_EQ(RunAs("root", {"bak1", d + "app.log"}).errors, "") << c.what;
        EXPECT_FALSE(fs::exists(logs / "app.log")) << c.what;
    }
    fs::remove_all(logs);
}

// The .exe under Wine, whose files are Linux files: Wine answers access denied for an immutable
// or append-only file, and a lock violation for a mount point. The remedy gives the Linux command
// with the Linux path; run as written, it lets the next night rotate. A read-only attribute's
// remedy is Windows' own command.
TEST_F(E2E, RemediesUnderWineHelp) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "the .exe's remedies under Wine";
    }
    setenv("KERBELSTATTER_REASONS", "1", 1);
    const std::string host =
        std::string("'").append((dir.path() / (day + "app.log")).string()).append("'");
    const std::string hostDirectory = std::string("'").append(dir.slash()).append("'");
    struct Case {
        std::string what;
        std::vector<std::string> make;
        std::string cause; // how it starts
        std::string command;
        bool windowsCommand;
    };
    WriteFile(dir.path() / ".." / (dir.path().filename().string() + ".other"), "other");
    const fs::path other = dir.path().parent_path() / (dir.path().filename().string() + ".other");
    const std::vector<Case> cases = {
        {"immutable",
         {"chattr", "+i", (dir.path() / (day + "app.log")).string()},
         "Zugriff verweigert: unter Wine",
         "chattr -i -a " + host + " " + hostDirectory,
         false},
        {"append-only",
         {"chattr", "+a", (dir.path() / (day + "app.log")).string()},
         "Zugriff verweigert: unter Wine",
         "chattr -i -a " + host + " " + hostDirectory,
         false},
        {"a mount point",
         {"mount", "--bind", other.string(), (dir.path() / (day + "app.log")).string()},
         "von einem anderen Programm gesperrt, oder unter Wine ein Einhaengepunkt",
         "umount " + host,
         false},
        {"the read-only attribute",
         {"wine", "cmd", "/c", "attrib", "+r", day + "(1)_app.log"},
         "schreibgeschuetzt (Attribut R)",
         std::string("attrib -r \"").append(P(day + "(1)_app.log")).append("\""),
         true},
    };
    const std::regex asRoot("als root: ([^)]*)\\)");
    for (const Case& c : cases) {
        Empty();
        Create({"app.log", day + "app.log", day + "(1)_app.log"});
        if (RunProcess(c.make, dir.path(), Stdout::Pipe).status != 0) {
            std::cout << c.what << " skipped: " << c.make.front() << " failed here\n";
            continue;
        }
        const RunResult failed = program.Run({"bak1", "app.log"}, dir.path(), Stdout::Pipe);
        const Reason reason = ReasonIn(failed.errors);
        EXPECT_EQ(reason.name, P(c.windowsCommand ? day + "(1)_app.log" : day + "app.log"))
            << c.what << ": " << failed.output;
        EXPECT_EQ(reason.cause.substr(0, c.cause.size()), c.cause) << c.what;
        std::smatch found;
        std::string command = reason.remedy;
        if (!c.windowsCommand && std::regex_search(reason.remedy, found, asRoot)) {
            command = found[1];
        }
        EXPECT_EQ(command, c.command) << c.what << ": " << reason.remedy;
        // A Windows command as a user types it: a line of a batch file.
        const fs::path batch = dir.path().parent_path() / (dir.path().filename().string() + ".bat");
        WriteFile(batch, command + "\r\n");
        const std::vector<std::string> run =
            c.windowsCommand ? std::vector<std::string>{"wine", "cmd", "/c", batch.string()}
                             : std::vector<std::string>{"sh", "-c", command};
        EXPECT_EQ(RunProcess(run, dir.path(), Stdout::Pipe).status, 0) << c.what << ": " << command;
        const RunResult healed = program.Run({"bak1", "app.log"}, dir.path(), Stdout::Pipe);
        EXPECT_EQ(healed.errors, "") << c.what;
        EXPECT_EQ(Files(),
                  (Snapshot{{day + "app.log", "app.log"}, {day + "(1)_app.log", day + "app.log"}}))
            << c.what;
    }
    fs::remove(other);
    fs::remove(dir.path().parent_path() / (dir.path().filename().string() + ".bat"));
    unsetenv("KERBELSTATTER_REASONS");
}

} // namespace
