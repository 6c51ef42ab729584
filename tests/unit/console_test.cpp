#include <gtest/gtest.h>

#include "console.h"
#include "texts.h"

namespace {

struct Recorder {
    std::vector<std::string> writes;
    bool fail = false;
    OutputSink Sink() {
        return [this](std::string_view bytes) {
            writes.emplace_back(bytes);
            return !fail;
        };
    }
};

TEST(LineWriterTest, TerminalGetsEveryLineAtOnceWithCrLf) {
    Recorder recorder;
    LineWriter writer(recorder.Sink(), true);
    writer.WriteLine("eins");
    writer.WriteLine("");
    EXPECT_EQ(recorder.writes, (std::vector<std::string>{"eins\r\n", "\r\n"}));
    writer.Flush();
    EXPECT_EQ(recorder.writes.size(), 2u);
}

TEST(LineWriterTest, FileOrPipeGetsBlocksOf128BytesAndTheRestAtTheEnd) {
    Recorder recorder;
    LineWriter writer(recorder.Sink(), false);
    const std::string line(100, 'x');
    writer.WriteLine(line);
    EXPECT_TRUE(recorder.writes.empty());
    writer.WriteLine(line);
    writer.WriteLine(line);
    ASSERT_EQ(recorder.writes.size(), 2u);
    EXPECT_EQ(recorder.writes[0].size(), 128u);
    EXPECT_EQ(recorder.writes[1].size(), 128u);
    writer.Flush();
    ASSERT_EQ(recorder.writes.size(), 3u);
    // Exactly one block pending goes out at once, not with the next line.
    writer.WriteLine(std::string(LineWriter::kBlockSize - 2, 'y'));
    ASSERT_EQ(recorder.writes.size(), 4u);
    EXPECT_EQ(recorder.writes[3], std::string(LineWriter::kBlockSize - 2, 'y') + "\r\n");
    recorder.writes.pop_back();
    std::string all;
    for (const auto& w : recorder.writes) {
        all += w;
    }
    EXPECT_EQ(all, line + "\r\n" + line + "\r\n" + line + "\r\n");
}

// A failed write is remembered and everything after it is dropped: the run goes on, and no
// later line can appear with a hole before it.
TEST(LineWriterTest, FailedWriteIsRememberedAndLaterOutputDropped) {
    Recorder recorder;
    recorder.fail = true;
    LineWriter terminal(recorder.Sink(), true);
    terminal.WriteLine("x");
    EXPECT_TRUE(terminal.Failed());
    recorder.fail = false;
    terminal.WriteLine("y");
    terminal.Flush();
    EXPECT_EQ(recorder.writes, (std::vector<std::string>{"x\r\n"}));

    Recorder blocks;
    LineWriter file(blocks.Sink(), false);
    file.WriteLine("short");
    EXPECT_FALSE(file.Failed()); // nothing written yet
    blocks.fail = true;
    // Fills two blocks: the first fails, and the rest of the line is never written after it.
    file.WriteLine(std::string(300, 'z'));
    EXPECT_TRUE(file.Failed());
    blocks.fail = false;
    file.WriteLine("after");
    file.Flush();
    ASSERT_EQ(blocks.writes.size(), 1u);
    EXPECT_EQ(blocks.writes[0].size(), LineWriter::kBlockSize);
}

TEST(FailureReportTest, NamesClassModuleAndOffsetThenTheMessage) {
    EXPECT_EQ(
        FailureReport("EOutOfMemory", "Kerbelstatter.exe", 0x1A2B, "Zu wenig Arbeitsspeicher"),
        "Exception EOutOfMemory in Modul Kerbelstatter.exe bei 00001A2B.\n"
        "Zu wenig Arbeitsspeicher.");
    EXPECT_EQ(FailureReport("E", "k", 0xFFFFFFFFu, "Schon mit Punkt."),
              "Exception E in Modul k bei FFFFFFFF.\nSchon mit Punkt.");
}

} // namespace
