// The rules of a night (night.h), from what the looks found to the plan, without a file system.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "case_names.h"
#include "night.h"

namespace {

// A check's finding in short: F movable file, B blocked file, M missing, D directory, U unknown;
// lower case where the run had seen a file there (the file itself, or the listing showed one).
LevelLook At(std::int64_t level, char what) {
    // Lower case follows upper case in ASCII, so `what >= 'a'` is true for the letters of files
    // the run had seen. Movable with an empty answer is the starting point, and 'F' keeps it.
    LevelLook look{level, MoveCheck::Movable, what >= 'a', {}};
    // Folds lower case to upper case, 'm' - 'a' + 'A' being 'M', so one case serves both.
    switch (what >= 'a' ? static_cast<char>(what - 'a' + 'A') : what) {
    case 'B':
        look.check = MoveCheck::Blocked;
        look.answer = {Cause::Immutable, 0, {}};
        break;
    case 'M':
        look.check = MoveCheck::Missing;
        look.answer = {Cause::NotThere, 2, {}};
        break;
    case 'D':
        look.check = MoveCheck::NotAFile;
        look.answer = {Cause::DirectoryInTheWay, 0, {}};
        break;
    case 'U':
        look.check = MoveCheck::Unknown;
        look.answer = {Cause::IoError, 5, {}};
        break;
    default:
        break;
    }
    return look;
}

// `title` also becomes the test's name through CaseName, so two titles must still differ once
// their other characters are "_".
struct PlanCase {
    const char* title;
    Found top; // at level 3
    // Ordered from the highest level down; a level may be left out. 'M' and 'D' are passed over as
    // sources, but 'm' and 'd' block the night, because a file seen there is gone.
    std::vector<LevelLook> below;
    bool deleteTop;
    // Source levels in the order of the moves, each going one level up. Top-down order frees a
    // target before it is needed: with files at 2 and 1, level 2 leaves for 3 before 1 moves to 2.
    std::vector<std::int64_t> moves;
    // `concerns` is the level at fault: the target when a directory is in the way, as in {0, 1,
    // 1}, and the source when the file itself cannot move, as in {1, 2, 1}.
    std::optional<BlockedMove> blocked;
    // Set when no new name can be created in the directory. It takes precedence over a directory
    // in the way, and the block is on the night's first move. `moves` is not cut short for it: the
    // first case still lists 2, 1, 0 and -1.
    std::optional<Answer> createRefused = std::nullopt;
};

class NightTest : public testing::TestWithParam<PlanCase> {};

TEST_P(NightTest, PlansAsTheRulesSay) {
    const PlanCase& c = GetParam();
    // A failed look at the top brings its own answer, which the plan has to hand on. For a
    // directory as the top the answer is empty, and PlanNight supplies DirectoryInTheWay itself.
    const Answer topAnswer = c.top == Found::Unknown ? Answer{Cause::IoError, 5, {}} : Answer{};
    const NightPlan plan = PlanNight({3, c.top, topAnswer}, c.below, c.createRefused);
    EXPECT_EQ(plan.deleteTop, c.deleteTop);
    EXPECT_EQ(plan.moves, c.moves);
    // Stops the test here on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(plan.blocked.has_value(), c.blocked.has_value());
    if (c.blocked) {
        EXPECT_EQ(plan.blocked->from, c.blocked->from);
        EXPECT_EQ(plan.blocked->to, c.blocked->to);
        EXPECT_EQ(plan.blocked->concerns, c.blocked->concerns);
        EXPECT_EQ(plan.blocked->why.cause, c.blocked->why.cause);
        EXPECT_EQ(plan.blocked->why.code, c.blocked->why.code);
        EXPECT_EQ(plan.blocked->aboutDirectory, c.blocked->aboutDirectory);
    }
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in PlanCase's namespace;
// failures then show the title instead of raw bytes.
void PrintTo(const PlanCase& c, std::ostream* out) {
    *out << c.title;
}

const Answer kDirectory{Cause::DirectoryInTheWay, 0, {}};
const Answer kIoError{Cause::IoError, 5, {}};
const Answer kNoCreate{Cause::NoCreateRight, 5, {}};

// Planning goes from the top down and ends at the first block, but the steps above it stand. In "a
// directory at the target" the top is deleted and 2 moves to 3, then the file at 0 meets the
// directory at 1, and -1 stays as well. A top that cannot be looked at stops everything, and the
// block then runs from the highest file straight to the top: with 2 missing and a file at 1 it
// goes from 1 to 3, not from 1 to 2.
INSTANTIATE_TEST_SUITE_P(
    Table, NightTest,
    testing::Values(PlanCase{"no new names: the night's first move is blocked, about the directory",
                             Found::File,
                             {At(2, 'F'), At(1, 'F'), At(0, 'F'), At(-1, 'f')},
                             true,
                             {2, 1, 0, -1},
                             BlockedMove{2, 3, 3, kNoCreate, true},
                             kNoCreate},
                    PlanCase{"no new names under a night blocked lower down: still the first move",
                             Found::Missing,
                             {At(2, 'M'), At(1, 'D'), At(0, 'F')},
                             false,
                             {},
                             BlockedMove{0, 1, 1, kNoCreate, true},
                             kNoCreate},
                    PlanCase{"a full chain moves up under a deleted top",
                             Found::File,
                             {At(2, 'F'), At(1, 'F'), At(0, 'F'), At(-1, 'f')},
                             true,
                             {2, 1, 0, -1},
                             {}},
                    PlanCase{"gaps are passed over",
                             Found::Missing,
                             {At(2, 'M'), At(1, 'F'), At(0, 'M'), At(-1, 'f')},
                             false,
                             {1, -1},
                             {}},
                    PlanCase{"a directory below the top stays and is passed over",
                             Found::File,
                             {At(2, 'F'), At(1, 'D'), At(0, 'M'), At(-1, 'f')},
                             true,
                             {2, -1},
                             {}},
                    PlanCase{"a directory at the target blocks the move into it",
                             Found::File,
                             {At(2, 'F'), At(1, 'D'), At(0, 'F'), At(-1, 'f')},
                             true,
                             {2},
                             BlockedMove{0, 1, 1, kDirectory}},
                    PlanCase{"a directory as the top blocks the move into it",
                             Found::NotAFile,
                             {At(2, 'F'), At(1, 'F'), At(0, 'F'), At(-1, 'f')},
                             false,
                             {},
                             BlockedMove{2, 3, 3, kDirectory}},
                    PlanCase{"a file that cannot move blocks the night with its own answer",
                             Found::File,
                             {At(2, 'F'), At(1, 'B'), At(0, 'F'), At(-1, 'f')},
                             true,
                             {2},
                             BlockedMove{1, 2, 1, {Cause::Immutable, 0, {}}}},
                    PlanCase{"a check that cannot tell blocks the night",
                             Found::Missing,
                             {At(2, 'U'), At(1, 'F'), At(-1, 'f')},
                             false,
                             {},
                             BlockedMove{2, 3, 2, kIoError}},
                    PlanCase{
                        "a top that cannot be looked at: the move from the highest file into it",
                        Found::Unknown,
                        {At(2, 'M'), At(1, 'F'), At(0, 'F'), At(-1, 'f')},
                        false,
                        {},
                        BlockedMove{1, 3, 3, kIoError}},
                    PlanCase{"a top that cannot be looked at, and only the file",
                             Found::Unknown,
                             {At(2, 'M'), At(1, 'M'), At(0, 'M'), At(-1, 'f')},
                             false,
                             {},
                             BlockedMove{-1, 3, 3, kIoError}},
                    PlanCase{"a listed file found gone blocks the night",
                             Found::File,
                             {At(2, 'f'), At(1, 'm'), At(-1, 'f')},
                             true,
                             {2},
                             BlockedMove{1, 2, 1, {Cause::NotThere, 2, {}}}},
                    PlanCase{"a listed file found a directory blocks the night",
                             Found::Missing,
                             {At(1, 'd'), At(-1, 'f')},
                             false,
                             {},
                             BlockedMove{1, 2, 1, kDirectory}},
                    PlanCase{"the file itself gone blocks the night",
                             Found::Missing,
                             {At(2, 'M'), At(1, 'M'), At(0, 'M'), At(-1, 'm')},
                             false,
                             {},
                             BlockedMove{-1, 0, -1, {Cause::NotThere, 2, {}}}},
                    PlanCase{"only the first block counts",
                             Found::File,
                             {At(2, 'B'), At(1, 'U')},
                             true,
                             {},
                             BlockedMove{2, 3, 2, {Cause::Immutable, 0, {}}}},
                    PlanCase{"a listing's levels with gaps between them",
                             Found::File,
                             {At(2, 'f'), At(0, 'f'), At(-1, 'f')},
                             true,
                             {2, 0, -1},
                             {}}),
    CaseName<PlanCase>);

// The names of a chain's levels, for the three kinds of run.
TEST(Chain, NamesEveryLevel) {
    // A prefixed run has level -1, the file under its own name, below the prefixed copy at level
    // 0. Levels above 0 put the number between prefix and name.
    RunState bak;
    bak.Prefix = "Montag_";
    bak.Generations = 3;
    bak.FileName = "app.log";
    const Chain chain = ChainOf(bak);
    EXPECT_EQ(chain.top, 3);
    EXPECT_EQ(chain.bottom, -1);
    EXPECT_EQ(chain.Name(3), "Montag_(3)_app.log");
    EXPECT_EQ(chain.Name(0), "Montag_app.log");
    EXPECT_EQ(chain.Name(-1), "app.log");
    // Without a prefix level 0 already is "app.log". A level -1 would name the same file again, so
    // the chain ends at 0.
    RunState ret;
    ret.Generations = 2;
    ret.FileName = "app.log";
    EXPECT_EQ(ChainOf(ret).bottom, 0);
    EXPECT_EQ(ChainOf(ret).Name(0), "app.log");
    EXPECT_EQ(ChainOf(ret).Name(2), "(2)_app.log");
    // Generations keeps its initial value and the top is 0, which leaves one possible move, from
    // -1 to the stamped name at 0.
    RunState stamp;
    stamp.Prefix = "20260101_120000_";
    stamp.FileName = "app.log";
    EXPECT_EQ(ChainOf(stamp).top, 0);
    EXPECT_EQ(ChainOf(stamp).bottom, -1);
}

} // namespace
