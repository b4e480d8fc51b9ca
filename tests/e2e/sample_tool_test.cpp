// The sample tool as a user meets it on the machine's JVM: dumps of any
// size read through one bounded buffer, records split between two reads,
// a file that breaks part-way, a named pipe, the progress line on a
// terminal, and the help and version words.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "harness.h"

using namespace morlan_test;

namespace {

class RealJvmSampleTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveRealJvm())
            GTEST_SKIP() << "no JVM library under /usr/lib/jvm on this machine";
        ImageSpec spec;
        spec.jvm = "real";
        image_ = std::make_unique<Image>(spec);
    }
    RunResult Survey(const std::vector<std::string> &args, const Env &env = BaseEnv(),
                     const RunOptions &options = RunOptions())
    {
        return RunProcess(image_->exe(), args, env, options);
    }
    std::unique_ptr<Image> image_;
};

std::string SampleDump() { return SourceDir() + "/java/sample/core.dmp"; }

std::string Report(const std::string &name, unsigned long long size, const std::string &header, int threads,
                   int segments, int others)
{
    return "Dump file: " + name + "\nSize: " + std::to_string(size) + " bytes\nHeader: " + header +
           "\nWould extract: " + std::to_string(threads) + " thread(s), " + std::to_string(segments) +
           " memory segment(s), " + std::to_string(others) + " other record(s)\n";
}

const char kSampleHeader[] = "5a 44 4d 50 01 00 00 00 6d 61 64 65 2d 75 70 20";

TEST_F(RealJvmSampleTool, TheSampleDumpReportsAsItAlwaysHas)
{
    RunResult r = Survey({SampleDump()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Report(SampleDump(), 407, kSampleHeader, 3, 3, 1));
}

// What a short run loads is what a user waits for: the sample never loads
// the channel, the direct buffer's scan or the progress line, which a long
// file does load (the progress line only on a terminal).
TEST_F(RealJvmSampleTool, OnlyALongFileLoadsTheChannelAndTheWideScan)
{
    TempDir dir;
    std::string data = ReadFile(SampleDump());
    data.resize(1024 * 1024, 'f');
    WriteFile(dir / "long.dmp", data);
    const std::string channel = ".nio.ch.FileChannelImpl ";
    const std::string scan = "com.zolt.jvm.k4.dump.extract.Main$Words ";
    const std::string progress = "com.zolt.jvm.k4.dump.extract.Progress ";

    // The JVM's log, on whichever stream it writes.
    auto loaded = [this](const std::vector<std::string> &args) {
        RunResult r = Survey(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out + r.err;
    };
    const std::string shortRun = loaded({"-J-Xlog:class+load=info", SampleDump()});
    EXPECT_NE(shortRun.find("com.zolt.jvm.k4.dump.extract.Main$Survey "), std::string::npos) << shortRun;
    for (const std::string &name : {channel, scan, progress})
        EXPECT_EQ(shortRun.find(name), std::string::npos) << name;

    const std::string longRun = loaded({"-J-Xlog:class+load=info", dir / "long.dmp"});
    EXPECT_NE(longRun.find(channel), std::string::npos) << longRun;
    EXPECT_NE(longRun.find(scan), std::string::npos) << longRun;
    EXPECT_EQ(longRun.find(progress), std::string::npos);
}

// Bytes on disk, as opposed to the file's length.
long long DiskBytes(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<long long>(st.st_blocks) * 512;
}

// Past what a Java array can hold, in a heap far smaller than the file: a
// sparse file, so that the test costs no disk. The last record lies beyond
// the first 2 GiB.
TEST_F(RealJvmSampleTool, SurveysADumpLargerThanTwoGiBInASmallHeap)
{
    TempDir dir;
    const std::string dump = dir / "large.dmp";
    const off_t size = (off_t{1} << 31) + (1 << 20);
    int fd = open(dump.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "ZDMP@@T", 7), 7);
    ASSERT_EQ(pwrite(fd, "@@M", 3, size - 3), 3);
    close(fd);
    if (DiskBytes(dump) > (1 << 20))
        GTEST_SKIP() << "the temporary directory's file system does not keep holes";

    RunResult r = Survey({"-J-Xmx64m", dump});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Report(dump, static_cast<unsigned long long>(size),
                            "5a 44 4d 50 40 40 54 00 00 00 00 00 00 00 00 00", 1, 1, 0));
    EXPECT_LE(DiskBytes(dump), 1 << 20);
}

// The tool reads a file's start through one buffer, then goes on through
// another. Records straddle every multiple of 4 KiB up to 2 MiB, each split
// at a different byte, so whatever the buffers' sizes (multiples of 4 KiB up
// to 1 MiB) some land across a boundary of their reads and across the change
// of buffer, and each must count once. Between them lie zeros (a sparse
// dump's holes, passed over to the next byte that is not zero) or bytes that
// are not (scanned in blocks of four words from a read's start). With "@|@T"
// alone at every other boundary, no read starts inside a marker, each such
// '@' ends a block of words that holds no marker, and it must be kept for
// the next block.
TEST_F(RealJvmSampleTool, CountsRecordsSplitBetweenTwoReadsOnce)
{
    // Each piece starts this many bytes before a boundary: "@|@T" (split
    // inside the marker), "@@|M" (before the kind), "@@@|@T" (a marker
    // whose kind is '@', then a lone '@'), "@@x|" (whole before it).
    struct Piece {
        const char *text;
        int before;
    };
    const Piece pieces[] = {{"@@T", 1}, {"@@M", 2}, {"@@@@T", 3}, {"@@x", 3}};
    struct Layout {
        char fill;
        size_t pieceCount;
        size_t everyOther;
        const char *header;
    };
    const Layout layouts[] = {{'\0', 4, 1, "5a 44 4d 50 00 00 00 00 00 00 00 00 00 00 00 00"},
                              {'f', 4, 1, "5a 44 4d 50 66 66 66 66 66 66 66 66 66 66 66 66"},
                              {'f', 1, 2, "5a 44 4d 50 66 66 66 66 66 66 66 66 66 66 66 66"}};
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(testing::Message() << "fill " << int(layout.fill) << ", pieces " << layout.pieceCount
                                        << ", every " << layout.everyOther);
        std::string data = "ZDMP";
        data.resize(2 * 1024 * 1024 + 16, layout.fill);
        int threads = 0, segments = 0, others = 0;
        for (size_t k = 1; k <= 512; k += layout.everyOther) {
            const Piece &piece = pieces[k % layout.pieceCount];
            data.replace(k * 4096 - size_t(piece.before), strlen(piece.text), piece.text);
            char kind = piece.text[2];
            threads += kind == 'T';
            segments += kind == 'M';
            others += kind != 'T' && kind != 'M';
        }
        TempDir dir;
        WriteFile(dir / "split.dmp", data);
        RunResult r = Survey({dir / "split.dmp"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, Report(dir / "split.dmp", data.size(), layout.header, threads, segments, others));
    }
}

// A dump that a test library makes fail with EIO after some bytes, at the
// first read, inside the header, after several buffers and where the
// channel reads: the tool's own line and status, never a stack trace, and no
// report on standard output.
TEST_F(RealJvmSampleTool, AReadErrorPartWayIsTheToolsCannotReadLine)
{
    TempDir dir;
    const std::string dump = dir / "breaks.dmp";
    std::string sample = ReadFile(SampleDump());
    std::string data;
    while (data.size() < 300 * 1024)
        data += sample;
    WriteFile(dump, data);
    Env env = BaseEnv();
    env["LD_PRELOAD"] = TestVmDir() + "/failread/libfailread.so";
    env["FAILREAD_PATH"] = dump;
    // The sanitizer runtime wants to come first; the test library has no
    // allocator of its own, so the order does not matter to it.
    if (const char *asan = getenv("ASAN_OPTIONS"))
        env["ASAN_OPTIONS"] = std::string(asan) + ":verify_asan_link_order=0";
    for (const char *after : {"0", "10", "200000", "270000"}) {
        env["FAILREAD_AFTER"] = after;
        RunResult r = Survey({dump}, env);
        EXPECT_EQ(r.status, 3) << after << ": " << r.err;
        EXPECT_EQ(r.err, "Cannot read dump file " + dump + ": input/output error\n") << after;
        EXPECT_EQ(r.out, "") << after;
    }
    // Without a failure the same file surveys.
    env["FAILREAD_AFTER"] = std::to_string(data.size() + 1);
    EXPECT_EQ(Survey({dump}, env).status, 0);
}

TEST_F(RealJvmSampleTool, ReadsANamedPipe)
{
    TempDir dir;
    const std::string pipe = dir / "dump.fifo";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string sample = ReadFile(SampleDump());
    // Written in two parts split inside a marker, as a slow writer might.
    std::thread writer([&] {
        int fd = open(pipe.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        size_t half = sample.find("@@") + 1;
        ssize_t first = write(fd, sample.data(), half);
        usleep(100 * 1000);
        ssize_t second = write(fd, sample.data() + half, sample.size() - half);
        (void)first;
        (void)second;
        close(fd);
    });
    RunResult r = Survey({pipe});
    // Should the tool never have opened the pipe, its writer waits for a reader.
    int unblock = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (unblock >= 0)
        close(unblock);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Report(pipe, 407, kSampleHeader, 3, 3, 1));
}

// Standard input named as /dev/stdin, a file behind it and a pipe: the
// sample over and over, so that records lie across every buffer's end.
TEST_F(RealJvmSampleTool, ReadsStandardInputThroughDevStdin)
{
    TempDir dir;
    const std::string sample = ReadFile(SampleDump());
    std::string data;
    for (int i = 0; i < 500; i++)
        data += sample;
    WriteFile(dir / "many.dmp", data);
    const std::string report = Report("/dev/stdin", data.size(), kSampleHeader, 1500, 1500, 500);
    const std::string launcher = ShellRunCommand("\"$0\"");
    for (const std::string &script : {"exec " + launcher + " /dev/stdin < \"$1\"", "cat \"$1\" | " + launcher + " /dev/stdin"}) {
        RunResult r = RunProcess("/bin/sh", {"-c", script, image_->exe(), dir / "many.dmp"}, BaseEnv());
        EXPECT_EQ(r.status, 0) << script << ": " << r.err;
        EXPECT_EQ(r.err, "") << script;
        EXPECT_EQ(r.out, report) << script;
    }
}

// ---- progress on a terminal ----

// A dump that takes about 1.6 s to arrive through a named pipe: a marker of
// each kind, then 24 pieces of 64 KiB with a segment marker each, 70 ms apart.
class SlowDump {
public:
    explicit SlowDump(const std::string &pipe) : pipe_(pipe)
    {
        writer_ = std::thread([this] {
            // A tool ended part-way must not end the test process.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            int fd = open(pipe_.c_str(), O_WRONLY);
            if (fd < 0) {
                done_ = true;
                return;
            }
            std::string piece(64 * 1024, '\0');
            piece.replace(1000, 3, "@@M");
            bool written = write(fd, "ZDMP@@T@@x", 10) == 10;
            for (int i = 0; written && i < kPieces; i++) {
                usleep(70 * 1000);
                written = write(fd, piece.data(), piece.size()) == ssize_t(piece.size());
            }
            close(fd);
            done_ = true;
        });
    }
    ~SlowDump()
    {
        // Should the tool never have opened the pipe, or have gone part-way,
        // its writer waits for a reader that reads: this one, until it ends.
        int drain = open(pipe_.c_str(), O_RDONLY | O_NONBLOCK);
        char chunk[4096];
        while (!done_)
            if (drain < 0 || read(drain, chunk, sizeof chunk) <= 0)
                usleep(1000);
        writer_.join();
        if (drain >= 0)
            close(drain);
    }
    static constexpr int kPieces = 24;
    static unsigned long long Size() { return 10 + kPieces * 64 * 1024ull; }

private:
    std::string pipe_;
    std::atomic<bool> done_ = false;
    std::thread writer_;
};

// A pseudo-terminal whose far end is a path the child opens as its
// standard error. The far end stays open here too, so that what the child
// wrote (a few lines, well within the terminal's buffer) waits to be read
// after it has gone.
class Terminal {
public:
    explicit Terminal(unsigned short columns = 0)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        far_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        // Raw: what the tool writes arrives unchanged.
        termios mode {};
        if (far_ < 0 || tcgetattr(far_, &mode) != 0)
            return;
        cfmakeraw(&mode);
        winsize size {};
        size.ws_col = columns;
        size.ws_row = 24;
        if (tcsetattr(far_, TCSANOW, &mode) == 0 && (columns == 0 || ioctl(far_, TIOCSWINSZ, &size) == 0))
            path_ = ptsname(master_);
    }
    ~Terminal()
    {
        if (far_ >= 0)
            close(far_);
        if (master_ >= 0)
            close(master_);
    }
    const std::string &path() const { return path_; }
    std::string Written()
    {
        std::string text;
        char chunk[4096];
        ssize_t got;
        while ((got = read(master_, chunk, sizeof chunk)) > 0)
            text.append(chunk, size_t(got));
        return text;
    }

private:
    int master_ = -1;
    int far_ = -1;
    std::string path_;
};

// What a terminal shows on the line after `written`, trailing blanks left
// out: it knows the carriage return and the erase to the line's end
// (ESC [ K); any other byte, an escape of another kind too, is text.
std::string ScreenLine(const std::string &written)
{
    std::string line;
    size_t column = 0;
    for (size_t i = 0; i < written.size(); i++) {
        if (written[i] == '\r') {
            column = 0;
        } else if (written.compare(i, 3, "\x1b[K") == 0) {
            line.resize(column);
            i += 2;
        } else {
            if (column < line.size())
                line[column] = written[i];
            else
                line.push_back(written[i]);
            column++;
        }
    }
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// Each piece from one carriage return to the next leaves the screen holding
// its own line, nothing of the one before: a redraw, which begins with the
// tool's name and is cut to `width` (0: not cut), or the erase, after which
// nothing more is drawn.
void ExpectRedrawnInPlace(const std::string &shown, size_t width)
{
    ASSERT_EQ(shown.rfind("\rmorlan: ", 0), 0u) << shown;
    EXPECT_FALSE(Contains(shown, "\n")) << shown;
    size_t draws = 0;
    bool erased = false;
    for (size_t begin = 0; begin < shown.size();) {
        size_t end = std::min(shown.find('\r', begin + 1), shown.size());
        const std::string line = ScreenLine(shown.substr(begin, end - begin));
        EXPECT_EQ(ScreenLine(shown.substr(0, end)), line) << shown;
        if (line.empty()) {
            erased = true;
        } else {
            EXPECT_FALSE(erased) << "drawn after the erase: " << shown;
            EXPECT_EQ(line.rfind("morlan: ", 0), 0u) << line;
            EXPECT_TRUE(width == 0 || line.size() == width) << line;
            draws++;
        }
        begin = end;
    }
    EXPECT_GE(draws, 2u) << shown;
    EXPECT_TRUE(erased) << shown;
}

// On a terminal a long survey shows one line, redrawn in place and erased
// before the report; on a pipe, or when turned off, the run reads as before.
TEST_F(RealJvmSampleTool, ShowsProgressOnlyOnATerminal)
{
    TempDir dir;
    const std::string pipe = dir / "slow.fifo";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string report = Report(pipe, SlowDump::Size(), "5a 44 4d 50 40 40 54 40 40 78 00 00 00 00 00 00", 1,
                                      SlowDump::kPieces, 1);
    // What a survey of the slow dump drew on a terminal of that many columns
    // (0: one that tells no width) and type (null: TERM unset); the report
    // is checked here.
    auto drawnOn = [&](unsigned short columns, const char *term = "xterm") {
        Terminal terminal(columns);
        EXPECT_FALSE(terminal.path().empty());
        RunOptions options;
        options.errFile = terminal.path();
        Env env = BaseEnv();
        if (term != nullptr)
            env["TERM"] = term;
        SlowDump dump(pipe);
        RunResult r = Survey({pipe}, env, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, report);
        return terminal.Written();
    };
    {
        std::string shown = drawnOn(0);
        EXPECT_TRUE(Contains(shown, " read, ")) << shown;
        EXPECT_TRUE(Contains(shown, "/s\x1b[K")) << shown;
        const std::string erase = "\r\x1b[K";
        ASSERT_GE(shown.size(), erase.size());
        EXPECT_EQ(shown.substr(shown.size() - erase.size()), erase) << shown;
        ExpectRedrawnInPlace(shown, 0);
    }
    {
        Terminal terminal;
        RunOptions options;
        options.errFile = terminal.path();
        SlowDump dump(pipe);
        RunResult r = Survey({"-J-Dmorlan.progress=off", pipe}, BaseEnv(), options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, report);
        EXPECT_EQ(terminal.Written(), "");
    }
    {
        SlowDump dump(pipe);
        RunResult r = Survey({pipe});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, report);
        EXPECT_EQ(r.err, "");
    }
    // A line wider than the terminal would wrap, and the erase clears only
    // its last row: it is cut to one column short of the width. On one
    // column nothing fits, and nothing is drawn.
    ExpectRedrawnInPlace(drawnOn(20), 19);
    EXPECT_EQ(drawnOn(1), "");
    // A terminal without the erase to the line's end is given no escape at
    // all: blanks cover what a shorter line leaves, and the line itself.
    for (const char *term : {static_cast<const char *>(nullptr), "", "dumb"}) {
        SCOPED_TRACE(term == nullptr ? "TERM unset" : std::string("TERM=") + term);
        std::string shown = drawnOn(0, term);
        EXPECT_FALSE(Contains(shown, "\x1b")) << shown;
        ExpectRedrawnInPlace(shown, 0);
    }
}

// A signal that ends the survey ends it through the JVM's shutdown, which
// erases the line too: the shell's prompt starts on a clean line.
TEST_F(RealJvmSampleTool, ProgressIsErasedWhenASignalEndsTheSurvey)
{
    TempDir dir;
    const std::string pipe = dir / "slow.fifo";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        int signal;
        int status;
        const char *term;
    } cases[] = {{SIGINT, 130, "xterm"}, {SIGTERM, 143, "xterm"}, {SIGHUP, 129, "xterm"}, {SIGINT, 130, "dumb"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " on TERM=" + c.term);
        Terminal terminal(40);
        std::string shown;
        RunOptions options;
        options.errFile = terminal.path();
        options.whileRunning = [&](pid_t pid) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!Contains(shown, "morlan: ") && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                shown += terminal.Written();
            }
            kill(pid, c.signal);
        };
        Env env = BaseEnv();
        env["TERM"] = c.term;
        SlowDump dump(pipe);
        RunResult r = Survey({pipe}, env, options);
        shown += terminal.Written();
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_TRUE(Contains(shown, "morlan: ")) << shown;
        EXPECT_EQ(ScreenLine(shown), "") << shown;
        EXPECT_FALSE(Contains(shown, "\n")) << shown;
    }
}

// ---- the help and version words ----

TEST_F(RealJvmSampleTool, HelpWordsPrintTheUsageOnStandardOutput)
{
    RunResult first;
    for (const char *word : {"--help", "-h", "-help", "-?"}) {
        RunResult r = Survey({word});
        EXPECT_EQ(r.status, 0) << word << ": " << r.err;
        EXPECT_EQ(r.err, "") << word;
        EXPECT_TRUE(r.out.rfind("Usage: morlan [-J<launcher option>...] <dump file>\n", 0) == 0) << r.out;
        EXPECT_TRUE(Contains(r.out, "-J-help")) << r.out;
        EXPECT_TRUE(Contains(r.out, "./--help")) << r.out;
        if (first.out.empty())
            first = r;
        EXPECT_EQ(r.out, first.out) << word;
    }
    for (const auto &line : Lines(first.out))
        EXPECT_LT(line.size(), 80u) << line;
}

TEST_F(RealJvmSampleTool, VersionIsTheProjectsRelease)
{
    RunResult r = Survey({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "morlan " MORLAN_TEST_VERSION "\n");
    EXPECT_EQ(r.err, "");
    // The launcher's own word for it, from the shipped catalogue, names the
    // same release.
    RunResult full = RunProcess(BuiltImage() + "/bin/morlan", {"-J-fullversion"}, BaseEnv());
    EXPECT_TRUE(Contains(full.err, "\"" MORLAN_TEST_VERSION "\"")) << full.err;
}

// The words are the tool's only as its sole argument; a file of that name
// is still a dump when written as a path.
TEST_F(RealJvmSampleTool, AFileNamedLikeAHelpWordIsReachedAsAPath)
{
    TempDir dir;
    WriteFile(dir / "--help", ReadFile(SampleDump()));
    RunOptions options;
    options.cwd = dir.path();
    RunResult r = Survey({"./--help"}, BaseEnv(), options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Report("./--help", 407, kSampleHeader, 3, 3, 1));
    RunResult two = Survey({"--help", "./--help"}, BaseEnv(), options);
    EXPECT_EQ(two.status, 2) << two.err;
    EXPECT_TRUE(two.err.rfind("Usage: morlan", 0) == 0) << two.err;
}

// A name that is no file is told once, with the system's reason after it;
// the empty name is no file, not the current directory.
TEST_F(RealJvmSampleTool, ANameThatIsNoFileIsToldOnce)
{
    TempDir dir;
    Symlink("loop", dir / "loop");
    const struct {
        std::string name;
        const char *reason; // null: the JVM's own text, not checked
    } cases[] = {
        {"", "no such file"},
        {SampleDump() + "/x", "not a directory"},
        {dir / "missing", "no such file"},
        {dir.path(), "is a directory"},
        {dir / "loop", nullptr},
    };
    for (const auto &c : cases) {
        RunResult r = Survey({c.name});
        EXPECT_EQ(r.status, 3) << c.name << ": " << r.err;
        const std::string head = "Cannot read dump file " + c.name + ": ";
        EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
        if (c.reason != nullptr) {
            EXPECT_EQ(r.err, head + c.reason + "\n");
        } else {
            EXPECT_EQ(r.err.find(c.name, head.size()), std::string::npos) << "named twice: " << r.err;
        }
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    }
}

// The user's -J words come before the tool's main class: an option that
// needs an operand and was given none must not take that class, or the
// tool's first argument, for its own.
TEST_F(RealJvmSampleTool, OptionOperandsComeOnlyFromTheUser)
{
    const struct {
        std::vector<std::string> args;
        const char *option; // null: the operand is the user's, and the tool runs
        const char *what;
    } cases[] = {
        {{"-J-cp", SampleDump()}, "-J-cp", "class path"},
        {{"-J-classpath", SampleDump()}, "-J-classpath", "class path"},
        {{"-J-jar", SampleDump()}, "-J-jar", "jar file"},
        {{"-J-jar", "-J-Xmx64m", SampleDump()}, "-J-jar", "jar file"},
        {{"-J-cp", "-J" + image_->path("lib/zoltorbtools.jar"), SampleDump()}, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        RunResult r = Survey(c.args);
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        if (c.option == nullptr) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, Report(SampleDump(), 407, kSampleHeader, 3, 3, 1));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(c.option) + " needs its " + c.what + " as the next -J argument (" + c.option +
                             " -J<" + c.what + ">)\n");
        EXPECT_EQ(r.out, "");
    }
}

// ---- the selection and splash options ----

// Each form of the options read before the -J words that the README, the
// manual page, -J-help or a refusal offers runs the survey: selection takes
// its options, and the tool is given the dump file alone.
TEST_F(RealJvmSampleTool, EveryOfferedFormOfTheSelectionOptionsSurveys)
{
    TempDir dir;
    const std::string empty = dir / "none";
    MakeDirs(empty);
    // The README's worked example: a second image standing as jdk1.7.0.
    const std::string runtimes = dir / "runtimes";
    MakeDirs(runtimes + "/jdk1.7.0/bin");
    Symlink(image_->exe(), runtimes + "/jdk1.7.0/bin/java");
    // A versions file that names the running image: a restricted search
    // looks no further, never into /usr/java.
    const std::string versions = image_->path("lib/zoltversions.txt");
    const std::string listed = "1.6.0=" + CanonicalPath(image_->home()) + "\n";
    const std::string jar = dir / "splash.jar";
    MakeJar(jar, {}, {{"in.gif", "GIF89a"}});
    const struct {
        std::vector<std::string> before; // the options before the dump file
        std::string searched;            // JAVA_VERSION_PATH
        bool listed;                     // the versions file names this image
        Env splash;                      // _JAVA_SPLASH_FILE, _JAVA_SPLASH_JAR
        bool reExecuted;
    } forms[] = {
        {{"-version:1.6+"}, empty, false, {}, false},
        {{"-version:1.5+"}, empty, false, {}, false},
        {{"-version:1.6*"}, empty, false, {}, false},
        {{"-jre-restrict-search"}, empty, false, {}, false},
        {{"-no-jre-restrict-search"}, empty, false, {}, false},
        {{"-version:1.6+", "-no-jre-restrict-search"}, empty, false, {}, false},
        {{"-jre-restrict-search", "-version:1.6+"}, empty, true, {}, false},
        {{"-J-Xmx64m", "-version:1.6+", "-J-Xms16m"}, empty, false, {}, false},
        {{"-version:1.7+"}, runtimes, false, {}, true},
        {{"-splash:img.png"}, empty, false, {}, false},
        {{"-splash:img.png", "-version:1.6+"}, empty, false, {}, false},
        {{}, empty, false, {{"_JAVA_SPLASH_FILE", "img.png"}}, false},
        {{}, empty, false, {{"_JAVA_SPLASH_FILE", "in.gif"}, {"_JAVA_SPLASH_JAR", jar}}, false},
        {{"-J-X"}, empty, false, {}, false},
    };
    for (const auto &form : forms) {
        std::string shown;
        for (const auto &[name, value] : form.splash)
            shown += name + "=" + value + " ";
        for (const auto &word : form.before)
            shown += word + " ";
        SCOPED_TRACE(shown);
        if (form.reExecuted && UnderEmulation())
            continue; // the launcher cannot itself exec another aarch64 program
        if (form.listed)
            WriteFile(versions, listed);
        else
            unlink(versions.c_str());
        Env env = BaseEnv();
        env["JAVA_VERSION_PATH"] = form.searched;
        env.insert(form.splash.begin(), form.splash.end());
        std::vector<std::string> args = form.before;
        args.push_back(SampleDump());
        RunResult r = Survey(args, env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, Report(SampleDump(), 407, kSampleHeader, 3, 3, 1));
    }
}

// The JVM decodes its options in the locale's character set: a runtime
// whose path that set cannot decode would reach Java mangled. It is
// refused on one line that shows the bytes, while a name the locale does
// decode runs; the help and the full version need no class path and answer.
TEST_F(RealJvmSampleTool, RuntimeBelowANameTheLocaleCannotDecodeIsRefused)
{
    const struct {
        const char *below;
        const char *shown;
        const char *locale;
        const char *charset; // null: the run goes on
    } cases[] = {
        {"\xff\xfe", "\\xff\\xfe", "C", "ANSI_X3.4-1968"},
        {"\xff\xfe", "\\xff\\xfe", "C.UTF-8", "UTF-8"},
        {"caf\xc3\xa9", "caf\\xc3\\xa9", "C", "ANSI_X3.4-1968"},
        {"caf\xc3\xa9", "caf\xc3\xa9", "C.UTF-8", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.shown) + " in " + c.locale);
        ImageSpec spec;
        spec.jvm = "real";
        spec.below = c.below;
        Image image(spec);
        Env env = BaseEnv();
        env["LC_ALL"] = c.locale;
        RunResult r = RunProcess(image.exe(), {SampleDump()}, env);
        if (c.charset == nullptr) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, Report(SampleDump(), 407, kSampleHeader, 3, 3, 1));
            continue;
        }
        std::string shownHome = ReplaceAll(CanonicalPath(image.home()), c.below, c.shown);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: the runtime directory " + shownHome +
                             " cannot be on a class path: its path is not valid in the locale's character set (" +
                             c.charset + ")\n");
        EXPECT_EQ(r.out, "");
        for (const char *option : {"-J-help", "-J-fullversion"}) {
            RunResult answer = RunProcess(image.exe(), {option}, env);
            EXPECT_EQ(answer.status, 0) << option << ": " << answer.err;
            EXPECT_FALSE(Contains(answer.err, "cannot be on a class path")) << option;
        }
    }
}

} // namespace
