/*
 * Decides a rotation without touching the file system. ChainOf and Chain::Name translate between
 * levels and file names, and GenerationOf reads a level back from a name. PlanNight walks the
 * looked-at levels from the highest down, asks Judge about each, and lets Blocking describe the
 * first one that stops the night.
 */
#include "night.h"

#include <string_view>

std::string Chain::Name(std::int64_t level) const {
    if (level < 0) {
        return fileName;
    }
    if (level == 0) {
        return prefix + fileName;
    }
    return prefix + "(" + std::to_string(level) + ")_" + fileName;
}

// Needs the Prefix already chosen, since an empty one makes level 0 the file itself. A negative
// count is treated as no generations.
Chain ChainOf(const RunState& state) {
    return {state.Prefix, state.FileName, state.Generations > 0 ? state.Generations : 0,
            state.Prefix.empty() ? 0 : -1};
}

std::optional<std::int64_t> GenerationOf(const std::string& name, const Chain& chain,
                                         std::int64_t limit) {
    const std::string_view text = name;
    const std::size_t fixed = chain.prefix.size() + chain.fileName.size() + 3; // "(" ")_"
    // Leaves room for one to ten digits, which fit in 64 bits, and keeps the cuts below in range.
    // With prefix "Dienstag_" and file "app.log", fixed is 19, so the 21 bytes of
    // "Dienstag_(12)_app.log" hold two digits.
    if (text.size() <= fixed || text.size() > fixed + 10) {
        return std::nullopt;
    }
    if (!SameFileName(text.substr(0, chain.prefix.size()), chain.prefix) ||
        !SameFileName(text.substr(text.size() - chain.fileName.size()), chain.fileName)) {
        return std::nullopt;
    }
    const std::string_view middle =
        text.substr(chain.prefix.size(), text.size() - chain.prefix.size() - chain.fileName.size());
    if (middle.front() != '(' || !middle.ends_with(")_")) {
        return std::nullopt;
    }
    const std::string_view digits = middle.substr(1, middle.size() - 3);
    // Rules out generation 0 and second spellings such as "(01)_", so a number has one written
    // form.
    if (digits.front() == '0') {
        return std::nullopt;
    }
    std::int64_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        n = n * 10 + (c - '0');
    }
    if (n > limit) {
        return std::nullopt;
    }
    return n;
}

namespace {

// True when a directory stands one level above `below[i]`: the top, or the level looked at just
// before it.
bool DirectoryAbove(const TopLook& top, const std::vector<LevelLook>& below, std::size_t i) {
    const std::int64_t above = below[i].level + 1;
    if (above == top.level) {
        return top.found == Found::NotAFile;
    }
    // An entry that is not exactly one level higher says nothing about this move's target.
    return i > 0 && below[i - 1].level == above && below[i - 1].check == MoveCheck::NotAFile;
}

// The blocked move at `below[i]`, which Judge() blocks.
BlockedMove Blocking(const TopLook& top, const std::vector<LevelLook>& below, std::size_t i) {
    const LevelLook& here = below[i];
    // The cases follow the order of Judge's test, so only a directory above is left for the last
    // return. With top 3 unknown and the highest file at level 1, the move reported is 1 to 3.
    if (top.found == Found::Unknown) {
        return {here.level, top.level, top.level, top.answer};
    }
    if (here.check != MoveCheck::Movable) {
        return {here.level, here.level + 1, here.level, here.answer};
    }
    return {here.level, here.level + 1, here.level + 1, {Cause::DirectoryInTheWay, 0, {}}};
}

} // namespace

Verdict Judge(const TopLook& top, const std::vector<LevelLook>& below, std::size_t i) {
    const LevelLook& here = below[i];
    const bool gone = here.check == MoveCheck::Missing || here.check == MoveCheck::NotAFile;
    // An unseen gap is skipped even when the top is unknown, so the block falls on a level that
    // has something to move.
    if (gone && !here.seen) {
        return Verdict::Skip;
    }
    if (top.found == Found::Unknown || here.check != MoveCheck::Movable ||
        DirectoryAbove(top, below, i)) {
        return Verdict::Block;
    }
    return Verdict::Move;
}

NightPlan PlanNight(const TopLook& top, const std::vector<LevelLook>& below,
                    const std::optional<Answer>& createRefused) {
    NightPlan plan;
    plan.deleteTop = top.found == Found::File;
    // Stops at the first block; the moves gathered before it stay in the plan but must not be
    // carried out.
    for (std::size_t i = 0; i < below.size() && !plan.blocked; ++i) {
        switch (Judge(top, below, i)) {
        case Verdict::Skip:
            break;
        case Verdict::Move:
            plan.moves.push_back(below[i].level);
            break;
        case Verdict::Block:
            plan.blocked = Blocking(top, below, i);
            break;
        }
    }
    // Rule 6: no move can give its file a new name, so the first move the night would make is
    // the first that cannot be made.
    if (createRefused) {
        // `below` runs from the highest level down, so the front move is the highest. If levels 2
        // and 1 would move, the line is 2 to 3, and this replaces a block found lower down. With
        // neither moves nor a block, it names the level just under the top.
        const std::int64_t first = !plan.moves.empty() ? plan.moves.front()
                                   : plan.blocked      ? plan.blocked->from
                                                       : top.level - 1;
        plan.blocked = BlockedMove{first, first + 1, first + 1, *createRefused, true};
    }
    return plan;
}
