#include "console.h"

#include <memory>

#include "platform.h"

namespace {

std::unique_ptr<LineWriter>& Writer() {
    static std::unique_ptr<LineWriter> writer;
    return writer;
}

} // namespace

void LineWriter::WriteLine(std::string_view text) {
    if (failed_) {
        return;
    }
    // All the room first: when memory runs out, no half line is left to go out before the
    // failure report.
    pending_.reserve(pending_.size() + text.size() + 2);
    pending_.append(text);
    pending_.append("\r\n");
    if (lineMode_) {
        Flush();
        return;
    }
    std::size_t done = 0;
    while (!failed_ && pending_.size() - done >= kBlockSize) {
        Emit(std::string_view(pending_).substr(done, kBlockSize));
        done += kBlockSize;
    }
    if (failed_) {
        pending_.clear();
    } else {
        pending_.erase(0, done);
    }
}

void LineWriter::Flush() {
    if (!pending_.empty()) {
        std::string bytes;
        bytes.swap(pending_);
        Emit(bytes);
    }
}

void LineWriter::Emit(std::string_view bytes) {
    // A report that cannot be written must not decide the rotation: a full disk or a closed
    // pipe costs the lines, never a step.
    if (!sink_(bytes)) {
        failed_ = true;
    }
}

LineWriter& StandardOutput() {
    auto& writer = Writer();
    if (!writer) {
        writer = std::make_unique<LineWriter>(WriteStdout, StdoutIsTerminal());
    }
    return *writer;
}

void SetStandardOutput(OutputSink sink, bool lineMode) {
    Writer() = std::make_unique<LineWriter>(std::move(sink), lineMode);
}

void WriteLine(std::string_view text) {
    StandardOutput().WriteLine(text);
}
