// The PTZ command component against a pseudo-terminal, the send-string and
// custom-command parsers, and the probe helper with good and broken plug-ins.
#include "driver_package.h"
#include "plugin_probe.h"
#include "ptz_job.h"
#include "ptz_test_pty.h"
#include "serial_tool.h"

#include "bounded_waits.h"
#include "temp_device_root.h"

#include "md5.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;

std::string plugin(const std::string& name) { return buildDir() + "/mediasrv/ptz/testplugins/" + name + ".so"; }

// Appends byte by byte, so zero bytes count as content and do not end the string.
std::string bytesOf(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += char(b);
    return s;
}

// The last byte is the low 8 bits of the sum of camera, command and both data bytes. For frame(7,
// 0x04, 9, 0) that is 7 + 4 + 9 = 20, or 0x14.
std::string frame(int camera, int command, int d1, int d2)
{
    return bytesOf({0xA5, camera, 0, command, d1, d2, (camera + command + d1 + d2) & 0xFF});
}

TEST(SendString, EscapesAndHexadecimalMode)
{
    struct Case {
        const char* text;
        std::string bytes;
        int pauses;
        double wait;
    };
    // Pins down the odd corners: a second \h switches back to plain text, so the A5 after it goes
    // out as two letters. Digits that are not hexadecimal count as 0, the blank after a wait's
    // number is swallowed, and an unknown escape or a lone final backslash is sent as typed.
    const Case cases[] = {
        {"\\h01 02 0A", bytesOf({1, 2, 0x0A}), 0, 0},
        {"a\\-b\\\\c", "a-b\\c", 0, 0},
        {"\\0\\n\\r", bytesOf({0, '\n', '\r'}), 0, 0},
        {"x\\p\\w2 y", "xy", 1, 2},
        {"\\q", "\\q", 0, 0},
        {"\\hzz 1", bytesOf({0, 1}), 0, 0},
        {"\\hA5\\hA5", bytesOf({0xA5, 'A', '5'}), 0, 0},
        {"end\\", "end\\", 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<SendStep> steps;
        std::string error;
        ASSERT_TRUE(parseSendString(c.text, steps, error)) << c.text << ": " << error;
        std::string bytes;
        int pauses = 0;
        double wait = 0;
        // Bytes, pauses and waits are summed up separately, so the comparison does not cover where
        // a pause falls between the bytes.
        for (const SendStep& s : steps) {
            if (s.kind == SendStep::Byte)
                bytes += char(s.byte);
            else if (s.kind == SendStep::Pause)
                ++pauses;
            else
                wait += s.amount;
        }
        EXPECT_EQ(bytes, c.bytes) << c.text;
        EXPECT_EQ(pauses, c.pauses) << c.text;
        EXPECT_EQ(wait, c.wait) << c.text;
    }
    std::vector<SendStep> steps;
    std::string error;
    // The number after \w has to be followed by something that ends it; the message quotes the
    // whole word "2s", not just the stray letter.
    EXPECT_FALSE(parseSendString("\\w2s", steps, error));
    EXPECT_EQ(error, "rs232: 2s should be a number");
}

TEST(CustomCommand, TwoDigitsAndASeparatorAByteWithinBounds)
{
    struct Case {
        std::string text;
        bool ok;
        std::string bytes;
    };
    // A separator after the last byte is accepted and lower-case digits are too, while a single
    // digit or an empty text is refused.
    const Case cases[] = {
        {"01 02 0A", true, bytesOf({1, 2, 0x0A})},
        {"ff,10,", true, bytesOf({0xFF, 0x10})},
        {"01 0G", false, ""},
        {"1", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string bytes;
        EXPECT_EQ(parseCustomCommand(c.text, bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    std::string longest, bytes;
    // Each round adds a byte and its separator. The text thus ends in a blank, and the "CD"
    // appended below is a well-formed further byte, refused for the count alone.
    for (int i = 0; i < ptz::kMaxCommandBytes; ++i)
        longest += "AB ";
    EXPECT_TRUE(parseCustomCommand(longest, bytes));
    EXPECT_EQ(bytes.size(), size_t(ptz::kMaxCommandBytes));
    EXPECT_FALSE(parseCustomCommand(longest + "CD", bytes)) << "one byte too many";
    std::string text;
    EXPECT_FALSE(sendStringFor(nullptr, 0, text));
}

TEST(DriverPackage, FirstPartDigestAndObject)
{
    // The literal is split because a hexadecimal escape takes in as many digits as follow:
    // unsplit, the E of ELF would become part of \x7f.
    const std::string object = "\x7f"
                               "ELF and the rest of a shared object";
    char digest[33];
    our_MD5Data(object.data(), int(object.size()), digest);
    // Built with explicit lengths, since a plain C string would end at the first NUL. The filler's
    // content plays no part in the digest, which covers the object alone.
    const std::string head = std::string(digest, 32) + std::string(1, '\0') + std::string(80, '\0');
    std::string upper = head;
    for (size_t i = 0; i < 32; ++i)
        upper[i] = char(toupper(static_cast<unsigned char>(upper[i])));
    // What follows the repeated boundary is left to the caller: "--" closes the body, a line break
    // starts another part.
    auto body = [](const std::string& content, const std::string& after) {
        return "--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n" + content + "\r\n--XyZ" + after;
    };
    struct Case {
        const char* what;
        std::string body;
        PackageFault fault;
    };
    // The two accepted bodies show that anything behind the first part is ignored. The upper-case
    // digest has the right value and is still refused, and the head alone is exactly the 113 bytes
    // that are one too few.
    const Case cases[] = {
        {"one part", body(head + object, "--\r\n"), PackageFault::None},
        {"a second part follows",
         body(head + object, "\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n--XyZ--"), PackageFault::None},
        {"digest in upper case", body(upper + object, "--\r\n"), PackageFault::DigestMismatch},
        {"object changed", body(head + object + "!", "--\r\n"), PackageFault::DigestMismatch},
        {"no closing boundary", "--XyZ\r\n\r\n" + head + object, PackageFault::NotMultipart},
        {"no part headers' end", "--XyZ\r\n" + head, PackageFault::NotMultipart},
        {"only the head", body(head, "--\r\n"), PackageFault::TooShort},
        {"empty", "", PackageFault::NotMultipart},
    };
    for (const Case& c : cases) {
        std::string got;
        EXPECT_EQ(int(unpackDriverPackage(c.body, got)), int(c.fault)) << c.what;
        if (c.fault == PackageFault::None) {
            EXPECT_EQ(got, object) << c.what;
        }
    }
}

// Runs jobs by calling ptz_server_thr directly and reads what arrives at the other end of a
// pseudo-terminal. The environment variable names the terminal, so it must be set before a job
// runs and is removed again for later tests.
class PtzJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(line_.ok());
        setenv("NUVRA_SERIAL_PORT", line_.slave().c_str(), 1);
    }
    void TearDown() override { unsetenv("NUVRA_SERIAL_PORT"); }

    // Gives each argument its own value, so a mix-up shows in the bytes: pan speed 9, tilt speed 4
    // and parameter 12 cannot be taken for one another. The tests pass the job to ptz_server_thr
    // and do not touch or delete it afterwards.
    static tag_PtzJob* job(const std::string& pluginName, int command)
    {
        auto* j = new tag_PtzJob;
        j->pluginPath = plugin(pluginName);
        j->commandId = command;
        j->camera = 7;
        j->panSpeed = 9;
        j->tiltSpeed = 4;
        j->parameter = 12;
        j->baudRate = 9600;
        j->dataBits = 8; // a pseudo-terminal keeps 8 data bits without parity
        j->parity = 'n';
        j->stopBits = 2;
        return j;
    }

    TempDeviceRoot root_; // the LED's board node is missing: switching it fails quietly
    CameraLine line_;
};

TEST_F(PtzJobs, PluginCommandsReachTheLineAsTheirBytesWithTheLineSettings)
{
    ptz_server_thr(job("testcam", 11)); // PanLeft
    // Pan left carries the pan speed as first data byte and ignores the tilt speed; the preset
    // below carries the parameter 12 as second data byte, giving the checksum 7 + 7 + 12 = 26.
    EXPECT_EQ(line_.read(7, 10s), frame(7, 0x04, 9, 0));
    ptz_server_thr(job("testcam", ptz::kGoPreset));
    EXPECT_EQ(line_.read(7, 10s), frame(7, 0x07, 0, 12));

    // The settings are looked at after the jobs have returned, so they must outlast the transfer.
    termios t = line_.settings();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << "raw: no output processing";
}

TEST_F(PtzJobs, CustomCommandGoesOutByteForByte)
{
    auto* j = new tag_PtzJob;
    j->moduleSelect = kCustomModule;
    j->customCommand = "01 0A 0D 7F FF"; // a line feed stays a line feed
    j->baudRate = 2400;
    ptz_server_thr(j);
    // With output processing on, the terminal could send 0A as 0D 0A, and the five bytes read
    // would no longer match.
    EXPECT_EQ(line_.read(5, 10s), bytesOf({0x01, 0x0A, 0x0D, 0x7F, 0xFF}));
    termios t = line_.settings();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B2400));
    // This job leaves stopBits at its default, which has to come out as one stop bit, unlike the 2
    // set by job().
    EXPECT_FALSE(t.c_cflag & CSTOPB);
}

// The tool reads the camera's answer once and shows it as asked.
TEST_F(PtzJobs, AnswerIsReadAndShown)
{
    SerialPortSettings port;
    port.device = line_.slave();
    SerialTransfer transfer;
    transfer.read = true;
    // More than the five bytes written below: a short answer is expected to end the read with
    // result 0.
    transfer.readCount = 16;
    ModemLines lines;
    struct Case {
        int mode;
        std::string shown;
    };
    // Input carriage returns arrive as line feeds.
    for (const Case& c : {Case{kShowText, "OK\n\n.\n"}, Case{kShowHex, "4f 4b  a  a  1 \n"},
                          Case{kShowTextOverHex, " O  K CR CR  . \n4f 4b  a  a  1 \n\n"}}) {
        // On arrival the bytes are 4f 4b 0a 0a 01. In hexadecimal each takes two columns, padded
        // with a blank, and a blank after it; as text the unprintable 01 shows as a dot. The
        // combined mode puts CR over each line feed to keep the columns aligned.
        ASSERT_TRUE(line_.write("OK\r\n\x01"));
        SerialOptions options;
        options.displayMode = c.mode;
        std::string shown;
        // Capturing only keeps standard output out of the test log; the comparison uses the string
        // the tool fills in.
        testing::internal::CaptureStdout();
        int result = rs232_main(port, transfer, lines, options, shown);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 0) << c.mode;
        EXPECT_EQ(shown, c.shown) << c.mode;
    }
}

// Nothing reaches the line for a job that cannot send; the next job still does.
TEST_F(PtzJobs, JobsThatCannotSendSendNothing)
{
    struct Case {
        const char* what;
        tag_PtzJob* job;
    };
    // 3600 is not among the standard termios speeds, so the job fails over its line settings
    // although plug-in and command are good.
    auto badBaud = job("testcam", 11);
    badBaud->baudRate = 3600;
    auto unsupported = job("testcam", 50); // IrisOpen: no function
    auto badId = job("testcam", 100);
    auto missingFile = job("nothing-here", 11);
    auto noEntry = job("no_model_entry", 11);
    auto badRecord = job("unterminated_model", 11);
    auto* badHex = new tag_PtzJob;
    badHex->moduleSelect = kCustomModule;
    badHex->customCommand = "01 XY";
    for (const Case& c : {Case{"unsupported baud rate", badBaud}, Case{"command without function", unsupported},
                          Case{"command id out of range", badId}, Case{"no plug-in file", missingFile},
                          Case{"no GetModelInfo", noEntry}, Case{"unterminated record", badRecord},
                          Case{"malformed custom command", badHex}}) {
        testing::internal::CaptureStdout();
        ptz_server_thr(c.job);
        testing::internal::GetCapturedStdout();
        // Silence can only be shown by waiting, so each case costs up to 200 ms; any byte that
        // arrives fails it.
        EXPECT_EQ(line_.read(1, 200ms), "") << c.what;
    }
    // Run on the same line after all the failures, this shows that none of them left the port
    // unusable. Command 16 has zero command and data bytes, so its checksum is just the camera
    // number 7.
    ptz_server_thr(job("testcam", 16));
    EXPECT_EQ(line_.read(7, 10s), frame(7, 0, 0, 0));
}

TEST(PluginProbe, GoodAndBrokenPlugins)
{
    TempDeviceRoot root;
    std::filesystem::create_directories(root.file("/userdisk"));
    // probePlugin looks for the helper under the device root, so the built one must be copied
    // there first.
    std::filesystem::copy_file(buildDir() + "/mediasrv/ptz/ptzprobe", root.file("/userdisk/ptzprobe"));
    // Longer than the 20 bytes the header check needs, so it is the missing ELF magic that gets
    // this file refused.
    root.writeFile("/tmp/text.so", "not a shared object at all, but long enough to have a header");

    struct Case {
        std::string path;
        ProbeOutcome outcome;
    };
    const Case cases[] = {
        {plugin("testcam"), ProbeOutcome::Ok},
        {root.file("/tmp/text.so"), ProbeOutcome::NotElf},
        {plugin("crash_model"), ProbeOutcome::Failed},
        {plugin("endless_model"), ProbeOutcome::Failed},
        {plugin("unterminated_model"), ProbeOutcome::BadRecord},
        {plugin("no_model_entry"), ProbeOutcome::NoModelEntry},
    };
    ProbeLimits limits;
    limits.cpuSeconds = 1;
    // With 1 second of CPU time against 20 of wall time, the endless plug-in is ended by a signal.
    // The 20 s bound below would catch a probe that ran to its deadline instead.
    limits.wallMs = 20000; // the CPU limit ends the endless one first
    for (const Case& c : cases) {
        ptz::tag_PtzModelInfo info{};
        auto start = std::chrono::steady_clock::now();
        ProbeResult r = probePlugin(c.path, true, info, limits);
        EXPECT_EQ(int(r.outcome), int(c.outcome)) << c.path << ": " << r.detail;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << c.path;
        if (c.outcome == ProbeOutcome::Ok) {
            EXPECT_STREQ(info.modelName, "Test Camera A5");
            EXPECT_EQ(info.commandLength, 7);
            // Index 11 is the command id the job tests use for panning left, and the length 7
            // matches the frames they expect.
            EXPECT_STREQ(info.commands[11].function, "CamLeft");
        }
    }
}

// A plug-in that forks when loaded: the probe still gets its record, and the
// child it started does not outlive the probe.
TEST(PluginProbe, EndsWhatThePluginStarted)
{
    TempDeviceRoot root;
    std::filesystem::create_directories(root.file("/userdisk"));
    std::filesystem::create_directories(root.file("/tmp"));
    std::filesystem::copy_file(buildDir() + "/mediasrv/ptz/ptzprobe", root.file("/userdisk/ptzprobe"));

    ProbeLimits limits;
    // If the plug-in's child keeps the pipe open, the probe reads until the deadline; a short one
    // keeps the test quick, and the exited helper still gives Ok.
    limits.wallMs = 3000;
    ptz::tag_PtzModelInfo info{};
    ProbeResult r = probePlugin(plugin("forking_model"), false, info, limits);
    EXPECT_EQ(int(r.outcome), int(ProbeOutcome::Ok)) << r.detail;
    EXPECT_STREQ(info.modelName, "Forking Camera");

    // The child's id is the target of a symbolic link. While the link is missing the target is
    // empty and atoi gives 0, so the wait goes on; the error code keeps read_symlink from
    // throwing.
    pid_t child = 0;
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            std::error_code error;
            std::string target = std::filesystem::read_symlink(root.file("/tmp/plugin_child"), error).string();
            return (child = std::atoi(target.c_str())) > 0;
        },
        10s));
    // Gone, or a zombie waiting for whoever adopted it.
    auto ended = [child] {
        // The first three fields are the id, the name in parentheses and the state letter; a read
        // that fails means the process has no entry any more.
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pidField, name, state;
        return !(stat >> pidField >> name >> state) || state == "Z";
    };
    // Polled because a kill takes effect some time after the call that sends it.
    bool gone = testsupport::eventually(ended, 10s);
    EXPECT_TRUE(gone) << "the plug-in's child " << child << " still runs";
    // Keeps a failed run from leaving the process behind.
    if (!gone)
        kill(child, SIGKILL);
}

} // namespace
