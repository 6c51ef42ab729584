// The line writer: every line of the tool goes to standard output as its exact bytes and
// CR LF. A failed write never stops the run: the writer remembers it and drops everything
// after it, the rotation goes on to its end, and the entry routine turns it into exit status 1.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Where the bytes go: returns false when the write failed.
using OutputSink = std::function<bool(std::string_view)>;

// Collects lines and hands them to a sink: each line at once in line mode (a terminal),
// otherwise in blocks of exactly kBlockSize bytes, the rest on Flush.
class LineWriter {
public:
    static constexpr std::size_t kBlockSize = 128;

    LineWriter(OutputSink sink, bool lineMode) : sink_(std::move(sink)), lineMode_(lineMode) {}

    // Adds `text` and CR LF; dropped once a write has failed.
    void WriteLine(std::string_view text);

    // Writes what is pending.
    void Flush();

    // True once a write has failed: nothing more goes out.
    bool Failed() const { return failed_; }

private:
    void Emit(std::string_view bytes);

    OutputSink sink_;
    bool lineMode_;
    bool failed_ = false;
    std::string pending_;
};

// The process's standard output writer (created on first use from the platform).
LineWriter& StandardOutput();

// Replaces the process's writer, for tests that capture what the tool writes.
void SetStandardOutput(OutputSink sink, bool lineMode);

// Shorthand for StandardOutput().WriteLine(text).
void WriteLine(std::string_view text);
