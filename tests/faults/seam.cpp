/*
 * Turns the text of one environment variable into a plan of rules and matches numbered calls
 * against it. The plan is parsed once, on first use, and then lives in a single static object that
 * also holds the running counters. Next advances those counters and merges the matching rules into
 * an Order, which the caller carries out; nothing here makes or fails a call itself. Matching jump
 * rules add to a total that ClockJump reports, so its answer depends on the calls numbered before
 * it. There is no locking around the counters.
 */
#include "seam.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace seam {
namespace {

struct Rule {
    std::string name; // empty: SEL counts every call
    // Both ends are inclusive and count from 1.
    long first = 0;
    long last = 0;
    int error = 0;
    bool made = false;
    bool kill = false;
    std::uint64_t jump = 0; // milliseconds the monotonic clock moves on
};

struct Plan {
    bool trace = false;
    std::vector<Rule> rules;
    std::optional<std::int64_t> now;
    std::uint64_t jumped = 0;
    long calls = 0;
    std::map<std::string, long> callsOf;
};

// "N", "N-M", "NAME@N" or "NAME@N-M".
Rule Selection(const std::string& text) {
    Rule rule;
    std::string numbers = text;
    // "openat@2-4" gives name "openat", first 2 and last 4: strtol stops at the dash, so first
    // needs no cutting. A lone "7" gives 7 for both ends.
    if (const std::size_t at = text.find('@'); at != std::string::npos) {
        rule.name = text.substr(0, at);
        numbers = text.substr(at + 1);
    }
    const std::size_t dash = numbers.find('-');
    rule.first = std::strtol(numbers.c_str(), nullptr, 10);
    rule.last = dash == std::string::npos ? rule.first
                                          : std::strtol(numbers.c_str() + dash + 1, nullptr, 10);
    return rule;
}

Plan Read(const char* text) {
    Plan plan;
    std::istringstream words(text == nullptr ? "" : text);
    for (std::string word; words >> word;) {
        if (word == "trace") {
            plan.trace = true;
        } else if (word.rfind("fail=", 0) == 0 || word.rfind("lost=", 0) == 0) {
            const std::size_t colon = word.rfind(':');
            Rule rule = Selection(word.substr(5, colon - 5));
            rule.error = std::atoi(word.c_str() + colon + 1);
            rule.made = word.rfind("lost=", 0) == 0;
            plan.rules.push_back(rule);
        } else if (word.rfind("kill=", 0) == 0) {
            Rule rule = Selection(word.substr(5));
            rule.kill = true;
            plan.rules.push_back(rule);
        } else if (word.rfind("jump=", 0) == 0) {
            const std::size_t colon = word.rfind(':');
            Rule rule = Selection(word.substr(5, colon - 5));
            rule.jump = std::strtoull(word.c_str() + colon + 1, nullptr, 10);
            plan.rules.push_back(rule);
        } else if (word.rfind("now=", 0) == 0) {
            plan.now = std::strtoll(word.c_str() + 4, nullptr, 10);
        } else {
            // An unreadable word ends the run, so a mistyped plan cannot pass as a run without
            // faults.
            std::fprintf(stderr, "seam: cannot read \"%s\"\n", word.c_str());
            std::exit(125);
        }
    }
    return plan;
}

Plan& ThePlan() {
    static Plan plan = Read(std::getenv("KERBELSTATTER_SEAM"));
    return plan;
}

} // namespace

Order Next(const char* name, const std::string& argument) {
    Plan& plan = ThePlan();
    const long number = ++plan.calls;
    const long ofName = ++plan.callsOf[name];
    Order order;
    for (const Rule& rule : plan.rules) {
        // A rule for another name gets 0, which lies below any range starting at 1.
        const long n = rule.name.empty() ? number : rule.name == name ? ofName : 0;
        if (n >= rule.first && n <= rule.last) {
            order.kill = order.kill || rule.kill;
            // Added once per matching call: "jump=3-5:100" has moved the clock 300 ms after call
            // 5.
            plan.jumped += rule.jump;
            // Kill and jump rules leave the error alone, so "fail=3:5 kill=3" yields both error 5
            // and kill. Among matching fail and lost rules the last one wins.
            if (!rule.kill && rule.jump == 0) {
                order.error = rule.error;
                order.made = rule.made;
            }
        }
    }
    if (plan.trace) {
        std::fprintf(stderr, "seam %ld %s%s%s%s%s\n", number, name,
                     order.error != 0 ? " fail"
                     : order.kill     ? " kill"
                                      : "",
                     argument.empty() ? "" : " \"", argument.c_str(), argument.empty() ? "" : "\"");
        // Flushed before the caller acts on the order, so the line survives a kill.
        std::fflush(stderr);
    }
    return order;
}

bool Tracing() {
    return ThePlan().trace;
}

std::optional<std::int64_t> PinnedNow() {
    return ThePlan().now;
}

std::uint64_t ClockJump() {
    return ThePlan().jumped;
}

} // namespace seam
