#include <gtest/gtest.h>

#include "console.h"
#include "entry.h"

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
    std::string all;
    for (const auto& w : recorder.writes) {
        all += w;
    }
    EXPECT_EQ(all, line + "\r\n" + line + "\r\n" + line + "\r\n");
}

TEST(LineWriterTest, FailedWriteThrows) {
    Recorder recorder;
    recorder.fail = true;
    LineWriter terminal(recorder.Sink(), true);
    EXPECT_THROW(terminal.WriteLine("x"), WriteFailure);
    LineWriter file(recorder.Sink(), false);
    EXPECT_NO_THROW(file.WriteLine("short")); // nothing written yet
    EXPECT_THROW(file.Flush(), WriteFailure);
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
