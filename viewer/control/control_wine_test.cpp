// The Windows control under wine, against the device running natively in
// this test's namespace: registration, the type library, persistence (bag,
// stream, storage) and safety options, its connection points and events
// (also those of session reports nothing delivers yet), its dialogs, Connect
// with its status events and parameter fetch, the HTTP commands, the limits
// on what a page may reach, and a script driving it by late binding.
// One wine prefix, one X display and one wine server serve the whole suite.
#include "child_process.h"
#include "device_under_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::ChildResult;
using testsupport::runChild;

namespace {

constexpr int kHttpPort = 18380;
constexpr int kRtspPort = 8554;
constexpr char kPassword[] = "Adm1nPass";

// The two builds of the control: 64-bit (build-mingw, or NUVRA_WINDOWS_BUILD_DIR)
// and 32-bit (build-mingw32, or NUVRA_WINDOWS32_BUILD_DIR), each with the
// system programs of its own bitness in a 64-bit prefix.
struct Architecture {
    const char* name;
    const char* buildDirVariable;
    const char* defaultBuildDir;
    const char* toolchain;
    const char* systemFolder;
};
// How long one wine step (the prefix's creation, a program's run) may take
// before the test calls it hung: wine starts slowly on a starved machine.
constexpr std::chrono::milliseconds kWineStepGuard = std::chrono::minutes(5);

constexpr Architecture kArchitectures[] = {
    {"x86_64", "NUVRA_WINDOWS_BUILD_DIR", "build-mingw", "mingw-w64.cmake", "C:\\windows\\system32\\"},
    {"i686", "NUVRA_WINDOWS32_BUILD_DIR", "build-mingw32", "mingw-w64-i686.cmake", "C:\\windows\\syswow64\\"},
};

std::string windowsBuildDir(const Architecture& arch)
{
    const char* dir = std::getenv(arch.buildDirVariable);
    return dir && *dir ? dir : sourceDir() + "/" + arch.defaultBuildDir;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

bool has(const std::vector<std::string>& out, const std::string& line)
{
    return std::find(out.begin(), out.end(), line) != out.end();
}

// Lines starting with prefix, in order.
std::vector<std::string> starting(const std::vector<std::string>& out, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& line : out)
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line);
    return found;
}

// A wine prefix of this run, a virtual display and a wine server kept up
// between the steps; everything stops with the object.
class Wine {
public:
    Wine()
    {
        char pattern[] = "/tmp/nuvra-wine-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        dir_ = pattern;
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return;
        ChildOptions options;
        options.outputFd = pipeFds[1];
        xvfb_.start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}, options);
        close(pipeFds[1]);
        std::string number;
        char c;
        // Xvfb writes its display number once it listens.
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(pipeFds[0]);
        if (number.empty())
            return;
        environment_ = {"WINEPREFIX=" + dir_ + "/prefix", "WINEDEBUG=-all", "DISPLAY=:" + number,
                        "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=", "WINEARCH=win64"};
        ChildOptions serverOptions;
        serverOptions.environment = environment_;
        serverOptions.logFile = dir_ + "/wineserver.log";
        server_.start({"wineserver", "-f", "-p"}, serverOptions);
        ready_ = run({"wineboot", "--init"}, "", kWineStepGuard).status == 0;
    }

    ~Wine()
    {
        if (!environment_.empty())
            run({"wineserver", "-k"}, "", 30s);
        server_.stop();
        xvfb_.stop();
        if (!dir_.empty())
            runChild({"rm", "-rf", dir_}, 120s);
    }

    bool ready() const { return ready_; }

    ChildResult run(const std::vector<std::string>& argv, const std::string& input = "",
                    std::chrono::milliseconds timeout = kWineStepGuard)
    {
        ChildOptions options;
        options.environment = environment_;
        options.input = input;
        return runChild(argv, timeout, options);
    }

    ChildResult wine(std::vector<std::string> argv, const std::string& input = "",
                     std::chrono::milliseconds timeout = kWineStepGuard)
    {
        argv.insert(argv.begin(), "wine");
        return run(argv, input, timeout);
    }

    // A host path as wine's Windows programs name it.
    static std::string windowsPath(const std::string& path)
    {
        std::string out = "Z:" + path;
        std::replace(out.begin(), out.end(), '/', '\\');
        return out;
    }

private:
    std::string dir_;
    std::vector<std::string> environment_;
    ChildProcess xvfb_, server_;
    bool ready_ = false;
};

class ControlUnderWine : public ::testing::TestWithParam<Architecture> {
protected:
    static void SetUpTestSuite()
    {
        device_ = new testsupport::DeviceUnderTest(
            {{"http", "httpport", std::to_string(kHttpPort)}, {"rtsp", "rtspport", std::to_string(kRtspPort)}});
    }

    static void TearDownTestSuite()
    {
        delete device_;
        device_ = nullptr;
        delete sharedWine_;
        sharedWine_ = nullptr;
        prepared_.clear();
        skipReasons_.clear();
    }

    void SetUp() override
    {
        const Architecture& arch = GetParam();
        if (prepared_.insert(arch.name).second)
            Prepare(arch);
        if (skipReasons_.count(arch.name)) {
            GTEST_SKIP() << skipReasons_[arch.name];
        }
        wine_ = sharedWine_;
        ASSERT_TRUE(wine_ != nullptr && wine_->ready()) << "wine prefix";
        if (!device_->running("mediasrv")) {
            ASSERT_TRUE(device_->start({"vcodecd", "ctlhub", "mediasrv"})) << device_->failure();
        }
    }

    // The wine prefix (one 64-bit prefix runs both architectures' programs,
    // as on Windows), or the reason the architecture's tests are skipped: no
    // build of it, or a wine that cannot start its programs (32-bit ones need
    // Debian's wine32, an i386 package).
    static void Prepare(const Architecture& arch)
    {
        if (!exists(ocx(arch)) || !exists(host(arch))) {
            skipReasons_[arch.name] = std::string("the ") + arch.name + " Windows build (" + windowsBuildDir(arch) +
                ") has no control: build it with cmake -B " + arch.defaultBuildDir + " -DCMAKE_TOOLCHAIN_FILE=cmake/" +
                arch.toolchain;
            return;
        }
        if (sharedWine_ == nullptr)
            sharedWine_ = new Wine;
        if (!sharedWine_->ready())
            return;
        const ChildResult probe = sharedWine_->wine({host(arch), "registry"});
        if (probe.status != 0)
            skipReasons_[arch.name] = std::string("this wine cannot run ") + arch.name + " programs (exit status " +
                std::to_string(probe.status) + "); 32-bit ones need Debian's wine32:i386";
    }

    static std::string ocx(const Architecture& arch) { return windowsBuildDir(arch) + "/viewer/control/liveviewx.ocx"; }
    static std::string host(const Architecture& arch)
    {
        return windowsBuildDir(arch) + "/viewer/control/liveviewx_host.exe";
    }
    std::string ocx() const { return ocx(GetParam()); }
    std::string host() const { return host(GetParam()); }
    // A system program of the control's bitness.
    std::string systemProgram(const std::string& name) const { return GetParam().systemFolder + name; }

    ChildResult regsvr32(bool unregister)
    {
        std::vector<std::string> argv = {systemProgram("regsvr32.exe"), "/s"};
        if (unregister)
            argv.push_back("/u");
        argv.push_back(Wine::windowsPath(ocx()));
        return wine_->wine(argv);
    }

    std::vector<std::string> hostRun(const std::string& command, const std::string& input = "",
                                     std::chrono::milliseconds timeout = kWineStepGuard)
    {
        ChildResult r = wine_->wine({host(), command}, input, timeout);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return lines(r.out);
    }

    // The control embedded in a window, driven by the commands.
    std::vector<std::string> drive(const std::string& commands)
    {
        EXPECT_EQ(regsvr32(false).status, 0);
        return hostRun("run", commands);
    }

    static std::string deviceCommands()
    {
        return "set ServerIP 127.0.0.1\nset HttpPort " + std::to_string(kHttpPort) + "\n";
    }

    Wine* wine_ = nullptr;
    static Wine* sharedWine_;
    static std::set<std::string> prepared_; // architectures looked at
    static std::map<std::string, std::string> skipReasons_;
    static testsupport::DeviceUnderTest* device_;
};

Wine* ControlUnderWine::sharedWine_ = nullptr;
std::set<std::string> ControlUnderWine::prepared_;
std::map<std::string, std::string> ControlUnderWine::skipReasons_;
testsupport::DeviceUnderTest* ControlUnderWine::device_ = nullptr;

INSTANTIATE_TEST_SUITE_P(Builds, ControlUnderWine, ::testing::ValuesIn(kArchitectures),
                         [](const ::testing::TestParamInfo<Architecture>& info) { return info.param.name; });

TEST_P(ControlUnderWine, Regsvr32RegistersAndUnregistersClassProgIdsTypeLibraryAndCategories)
{
    const std::string control = "{A4DD1BC5-9924-403A-8911-8B3DD618F55B}";
    const std::map<std::string, std::string> registered = {
        {"class", "LiveViewX Control"},
        {"inproc", Wine::windowsPath(ocx())},
        {"threading", "Apartment"},
        {"progid", "LIVEVIEWX.LiveViewXCtrl.1"},
        {"control-key", "yes"},
        {"insertable-key", "no"},
        {"miscstatus", "131473"}, // 0x20191
        {"toolbox", Wine::windowsPath(ocx()) + ", 249"},
        {"class-typelib", "{1DD93F5F-FDFB-4BA1-A894-DAE9CF678634}"},
        {"class-version", "1.1"},
        {"category {40FC6ED4-2438-11CF-A3DB-080036F12502}", "yes"}, // control
        {"category {7DD95801-9882-11CF-9FA9-00AA006C42C4}", "yes"}, // safe for scripting
        {"category {7DD95802-9882-11CF-9FA9-00AA006C42C4}", "yes"}, // safe for initialising
        {"progid-class", control},
        {"page-class", "LiveViewX Property Page"},
        {"page-progid", "LIVEVIEWX.LiveViewXPropPage.1"},
        {"page-progid-class", "{0BBD9BB1-B5A0-4D07-9780-7899530A9097}"},
        {"typelib", "LiveViewX ActiveX Control module"},
        {"interface", "_DLiveViewX"},
        {"events-interface", "_DLiveViewXEvents"},
    };
    auto read = [&] {
        std::map<std::string, std::string> values;
        for (const std::string& line : hostRun("registry")) {
            size_t equals = line.rfind('=');
            if (equals != std::string::npos)
                values[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return values;
    };

    ASSERT_EQ(regsvr32(false).status, 0);
    std::map<std::string, std::string> values = read();
    for (const auto& entry : registered)
        EXPECT_EQ(values[entry.first], entry.second) << entry.first;
    EXPECT_NE(values["typelib-file"].find("liveviewx.ocx"), std::string::npos) << values["typelib-file"];

    ASSERT_EQ(regsvr32(true).status, 0);
    values = read();
    for (const auto& entry : registered) {
        const std::string gone = entry.first.compare(0, 8, "category") == 0 || entry.first == "control-key" ||
                entry.first == "insertable-key"
            ? "no"
            : "<missing>";
        EXPECT_EQ(values[entry.first], gone) << entry.first;
    }
    EXPECT_EQ(values["typelib-file"], "<missing>");
    EXPECT_EQ(regsvr32(false).status, 0);
}

TEST_P(ControlUnderWine, TypeLibraryListsTheMembersAndEventsByNameAndDispid)
{
    ASSERT_EQ(regsvr32(false).status, 0);
    // VARTYPEs: 2 short, 3 long, 5 double, 8 BSTR, 11 BOOL, 12* VARIANT*, 24 none.
    const std::vector<std::string> dispatch = {
        "1 StreamOnTCP property 11",
        "2 URL property 8",
        "3 ServerIP property 8",
        "4 RecordVideo property 11",
        "5 RecordVideoPath property 8",
        "6 MotionEditMode property 11",
        "7 AutoStart property 11",
        "8 AutoReconnect property 11",
        "9 RecordMaxFileSize property 3",
        "10 RecordMaxFileTimeLength property 3",
        "11 MotionEnabled property 11",
        "12 username property 8",
        "13 password property 8",
        "14 RecordManualNaming property 11",
        "15 HttpPort property 2",
        "16 PlayMute property 11",
        "17 PlayVolume property 5",
        "18 ForceGDI property 11",
        "19 EnableAudioControl property 11",
        "20 ClientSettingMode property 11",
        "21 MagicCode property 8",
        "22 DeInterlance property 11",
        "23 PtzUrl property 8",
        "24 FrameRate property 5",
        "25 VideoProtocol property 2",
        "26 Display property 11",
        "27 ConnectStatus property 2",
        "28 MediaType property 2",
        "29 Connect method 3",
        "30 HttpCommand method 2 SendType:8 ServerIP:8 URLString:8",
        "31 StartRecording method 3 eRecordFormat:2 bAutoNaming:11",
        "32 StopRecording method 3 eRecordFormat:2 bAutoNaming:11",
        "33 SaveClientSetting method 2",
        "34 SaveSnapShot method 11 SavePath:8",
        "35 Disconnect method 3",
        "36 PreSetStr propget 8 secName:8 itemName:8",
        "36 PreSetStr propput 24 secName:8 itemName:8 value:8",
        "-552 AboutBox method 24",
    };
    const std::vector<std::string> events = {
        "1 OnConnStatus method 24 ConnectionStatus:2",
        "2 FramePerSec method 24 FrameRate:5",
        "3 OnMDAlert method 24 pvStatus:12*",
        "4 OnRecordStatus method 24 lStatus:3",
        "5 OnNewFrame method 24 FrameType:2 frameSize:3 FrameBuffer:12*",
        "6 OnRequestFileName method 24 pvTime:12*",
        "7 ResolutionChanged method 24 Width:5 Height:5",
        "8 OnEvnetStatus method 24 VideoLoss:11 NetworkFail:11 DIOneStatus:2 DITwoStatus:2 DOOneStatus:2 "
        "DOTwoStatus:2 PowerOneStatus:2 PowerTwoStatus:2",
        "9 OnNewPacket method 24 MediaType:2 PacketBuf:12*",
    };
    std::vector<std::string> out = hostRun("typelib");
    EXPECT_TRUE(has(out,
                    "library LIVEVIEWXLib 1.1 lcid=409 help=LiveViewX ActiveX Control module "
                    "helpfile=LiveViewX.hlp"));
    auto members = [&](const std::string& type) {
        std::vector<std::string> found;
        for (const std::string& line : starting(out, "member " + type + " "))
            found.push_back(line.substr(8 + type.size()));
        return found;
    };
    EXPECT_EQ(members("_DLiveViewX"), dispatch);
    EXPECT_EQ(members("_DLiveViewXEvents"), events);
    std::set<std::string> distinct;
    for (const std::string& m : dispatch)
        distinct.insert(m.substr(0, m.find(' ', m.find(' ') + 1)));
    EXPECT_EQ(distinct.size(), 37u);
    EXPECT_EQ(starting(out, "type _DLiveViewX kind=4 ").size(), 1u);
    EXPECT_EQ(starting(out, "type LiveViewX kind=5 guid={A4DD1BC5-9924-403A-8911-8B3DD618F55B} help=LiveViewX Control")
                  .size(),
              1u);
}

TEST_P(ControlUnderWine, PersistsItsVersionAndExtentAndAnswersSafetyOptionsAndNamesItsPropertyPage)
{
    ASSERT_EQ(regsvr32(false).status, 0);
    std::vector<std::string> out = hostRun("persist");
    const std::string bag = " _ExtentX=8467 _ExtentY=6350 _StockProps=0 _Version=65537";
    EXPECT_TRUE(has(out, "saved" + bag)) << testing::PrintToString(out);
    EXPECT_TRUE(has(out, "load 0"));
    EXPECT_TRUE(has(out, "again" + bag)) << testing::PrintToString(out);

    out = hostRun("safety");
    const std::vector<std::string> expected = {
        "get dispatch 0 3 3",
        "get classfactory -2147467262 3 3", // E_NOINTERFACE, both options still reported
        "set 3/3 0",
        "set 1/1 0",
        "set 1/0 -2147467259", // turning an option off: E_FAIL
        "set 4/4 -2147467259", // an unknown option: E_FAIL
        "set classfactory -2147467262",
    };
    EXPECT_EQ(out, expected);

    out = hostRun("page");
    EXPECT_EQ(out,
              (std::vector<std::string>{"page {0BBD9BB1-B5A0-4D07-9780-7899530A9097}", "title General size set",
                                        "activate 0", "dirty 1"}));
}

TEST_P(ControlUnderWine, PersistsIntoAStorageByTheStorageRules)
{
    ASSERT_EQ(regsvr32(false).status, 0);
    const std::string alreadyInitialized = "-2147221007"; // CO_E_ALREADYINITIALIZED
    const std::string unexpected = "-2147418113";         // E_UNEXPECTED
    const std::vector<std::string> expected = {
        "initnew 0",
        "initnew again " + alreadyInitialized,
        "dirty 0",
        "save 0",
        "save before completed " + unexpected,
        "completed 0",
        "completed again " + unexpected,
        "dirty 1", // a save into the storage it was loaded from clears the flag
        "handsoff 0",
        "save hands off " + unexpected,
        "completed without storage " + unexpected,
        "completed with storage 0",
        "element Contents type 2", // one stream
        "load 0",
        "load again " + alreadyInitialized,
        "loaded _ExtentX=8467 _ExtentY=6350 _StockProps=0 _Version=65537",
        "load empty -2147287038", // STG_E_FILENOTFOUND
        "initnew after refusal 0",
    };
    EXPECT_EQ(hostRun("storage"), expected);
}

TEST_P(ControlUnderWine, EnumeratesItsEventConnectionPointAndDeliversEventsThroughIt)
{
    // Nothing listens at the address: the connect fails at once and reports it.
    std::vector<std::string> out = drive("create\n"
                                         "points\n"
                                         "set ServerIP 127.0.0.2\n"
                                         "set HttpPort 18394\n"
                                         "call Connect\n"
                                         "wait 2 15000\n"
                                         "release\n");
    const std::string all = testing::PrintToString(out);
    const std::vector<std::string> enumeration = {
        "enumerate 0",
        "next 2 1 fetched 1", // S_FALSE: the control has one connection point
        "point {C8FC3B93-D561-4880-8439-1CEA1C986A6C} events",
        "skip past the end 1",
        "skip 1 0",
        "next after skip 1",
        "clone next 0 same point",
        "advise enumerated 0",
    };
    ASSERT_GE(out.size(), enumeration.size() + 1) << all;
    EXPECT_EQ(std::vector<std::string>(out.begin() + 1, out.begin() + 1 + enumeration.size()), enumeration) << all;
    EXPECT_TRUE(has(out, "call Connect -1")) << all;
    EXPECT_EQ(starting(out, "event 1 "), (std::vector<std::string>{"event 1 3", "event 1 2"})) << all;
    EXPECT_EQ(starting(out, "enumerated event 1 "),
              (std::vector<std::string>{"enumerated event 1 3", "enumerated event 1 2"}))
        << all;
}

TEST_P(ControlUnderWine, FiresPacketAndIoStatusEventsForTheSessionsReports)
{
    ASSERT_EQ(regsvr32(false).status, 0);
    const std::string program = windowsBuildDir(GetParam()) + "/viewer/control/session_events_host.exe";
    ASSERT_TRUE(exists(program)) << program << ": build the target session_events_host";
    ChildResult r = wine_->wine({program});
    const std::vector<std::string> out = lines(r.out);
    const std::string all = r.out + r.err;
    EXPECT_EQ(r.status, 0) << all;
    const std::vector<std::string> expected = {
        "advise 0",
        "type 1 1",
        "type 6 1",
        "packet 1",
        "io status 1",
        "no control 0",
        // The events come on the control's thread, with copies of the records
        // the session thread has freed meanwhile; types 1 and 6 fire nothing.
        "event 9 2 bytes 0 1 127 255",
        "on the control's thread",
        "event 8 true false 11 12 21 22 31 32",
        "on the control's thread",
        "released 0",
    };
    EXPECT_EQ(out, expected) << all;
}

TEST_P(ControlUnderWine, OpensAndClosesItsAboutBoxAndPropertyFrame)
{
    std::vector<std::string> out = drive("embed\n"
                                         "about\n"
                                         "properties\n"
                                         "release\n");
    const std::string all = testing::PrintToString(out);
    // Each shows with its controls while the call runs, and the call returns
    // once the dialog is closed.
    const auto at = [&](const std::string& line) { return std::find(out.begin(), out.end(), line) - out.begin(); };
    const auto about = at("dialog About LiveViewX Control");
    ASSERT_LT(about, static_cast<long>(out.size())) << all;
    EXPECT_EQ(std::vector<std::string>(out.begin() + about + 2, out.begin() + about + 5),
              (std::vector<std::string>{"control Static LiveViewX Control, Version 1.0.2.5", "control Button OK",
                                        "call AboutBox 0"}))
        << all;
    const std::vector<std::string> frame = starting(out, "dialog ");
    ASSERT_EQ(frame.size(), 2u) << all;
    EXPECT_NE(frame[1].find("LiveViewX Control"), std::string::npos) << all;
    const auto properties = at(frame[1]);
    const auto returned = at("verb properties 0");
    ASSERT_LT(returned, static_cast<long>(out.size())) << all;
    const std::vector<std::string> shown(out.begin() + properties, out.begin() + returned);
    EXPECT_TRUE(has(shown, "control Button OK")) << all;
    EXPECT_TRUE(has(shown, "control Button Cancel")) << all;
    // The control's page inside the frame.
    EXPECT_EQ(
        starting(shown, "control Static TODO: Place controls to manipulate properties of LiveViewX Control").size(), 1u)
        << all;
    EXPECT_TRUE(has(out, "released 0")) << all;
}

TEST_P(ControlUnderWine, ConnectsPlaysChangesASettingAndDisconnects)
{
    std::vector<std::string> out =
        drive("embed\n" + deviceCommands() +
              "get ConnectStatus\n"
              "set FrameRate 5\n"
              "get FrameRate\n"
              "set VideoProtocol 2\n"
              "call Connect\n"
              "wait 1 20000\n"
              "call HttpCommand GET 127.0.0.1 /kivo-cgi/setParam.cgi?camctrl_presetname01=Door\n"
              "call HttpCommand GET 127.0.0.1 /kivo-cgi/setParam.cgi?camctrl_presetname02=Gate%203\n"
              "getp PreSetStr '' ''\n"
              "call Disconnect\n"
              "wait 2 10000\n"
              "get ConnectStatus\n"
              "release\n"
              // A second control over UDP, the transport the empty settings give.
              "embed\n" +
              deviceCommands() +
              "call Connect\n"
              "wait 1 20000\n"
              "call Disconnect\n"
              "wait 2 10000\n"
              "release\n");
    const std::string all = testing::PrintToString(out) + device_->log("mediasrv");
    EXPECT_TRUE(has(out, "embedded 0 window yes")) << all;
    EXPECT_TRUE(has(out, "get ConnectStatus 2")) << all;
    // FrameRate cannot be set (CTL_E_SETNOTSUPPORTED) and reads 1.0.
    EXPECT_TRUE(has(out, "set FrameRate -2146827905")) << all;
    EXPECT_TRUE(has(out, "get FrameRate 1")) << all;
    EXPECT_EQ(starting(out, "call Connect "), (std::vector<std::string>{"call Connect 0", "call Connect 0"})) << all;
    // Connecting, playing, and closed after the disconnect, in that order, each time.
    EXPECT_EQ(starting(out, "event 1 "),
              (std::vector<std::string>{"event 1 0", "event 1 1", "event 1 2", "event 1 0", "event 1 1", "event 1 2"}))
        << all;
    EXPECT_TRUE(has(out, "getp PreSetStr Door#Gate 3#" + std::string(18, '#'))) << all;
    EXPECT_EQ(device_->saved("camctrl", "presetname01"), "Door");
    EXPECT_EQ(device_->saved("camctrl", "presetname02"), "Gate 3");
    EXPECT_TRUE(has(out, "released 0")) << all;
}

TEST_P(ControlUnderWine, ConnectsByTheHttpPullsWhenTheDeviceStreamsMjpeg)
{
    ASSERT_TRUE(device_->commit({{"video", "codectype", "1,[1,1,(1,2)]"}}, 30s)) << device_->failure();
    // A desktop host without a window: the codec type is asked at Connect.
    std::vector<std::string> out = drive("create\n" + deviceCommands() +
                                         "call Connect\n"
                                         "pump 1000\n"
                                         "call Disconnect\n"
                                         "pump 500\n"
                                         "get ConnectStatus\n"
                                         "release\n");
    ASSERT_TRUE(device_->commit({{"video", "codectype", "1,[1,1,(1,1)]"}}, 30s)) << device_->failure();
    const std::string all = testing::PrintToString(out) + device_->log("mediasrv");
    EXPECT_TRUE(has(out, "call Connect 0")) << all;
    EXPECT_TRUE(has(out, "call Disconnect 0")) << all;
    EXPECT_TRUE(has(out, "get ConnectStatus 2")) << all;
    // No status while the pulls start; the disconnect's at the end.
    const std::vector<std::string> events = starting(out, "event 1 ");
    ASSERT_FALSE(events.empty()) << all;
    EXPECT_EQ(events.back(), "event 1 2") << all;
    EXPECT_EQ(std::count(events.begin(), events.end(), "event 1 3"), 0) << all;
}

TEST_P(ControlUnderWine, WrongPasswordGivesConnectFailNotAHang)
{
    const std::string magicCode = "YWRtaW46QWRtMW5QYXNz"; // admin:Adm1nPass
    device_->setLive("security", "userpass01", kPassword);
    std::vector<std::string> out = drive("embed\n" + deviceCommands() +
                                         "set username admin\n"
                                         "set password wrong\n"
                                         "call Connect\n"
                                         "wait 2 15000\n"
                                         "get ConnectStatus\n"
                                         "set password " +
                                         std::string(kPassword) +
                                         "\n"
                                         "call Connect\n"
                                         "wait 1 20000\n"
                                         "call Disconnect\n"
                                         "set MagicCode " +
                                         magicCode +
                                         "\n"
                                         "release\n"
                                         "settings\n");
    device_->setLive("security", "userpass01", "");
    const std::string all = testing::PrintToString(out);
    // Refused: "Connect Fail!", then the disconnect; the right password plays.
    EXPECT_TRUE(has(out, "call Connect -1")) << all;
    EXPECT_TRUE(has(out, "call Connect 0")) << all;
    EXPECT_TRUE(has(out, "wait 1 seen")) << all;
    // The registry holds the client settings (read as 0 and created empty), no credentials.
    EXPECT_EQ(starting(out, "setting "),
              (std::vector<std::string>{"setting Software\\Nuvra\\clientsetting\\protocoloption=",
                                        "setting Software\\Nuvra\\clientsetting\\videooption="}))
        << all;
    const std::vector<std::string> events = starting(out, "event 1 ");
    ASSERT_GE(events.size(), 4u) << all;
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 4),
              (std::vector<std::string>{"event 1 3", "event 1 2", "event 1 0", "event 1 1"}))
        << all;
}

TEST_P(ControlUnderWine, GarbageAndSilentDevicesGiveConnectFail)
{
    // A web server of the test's own on 127.0.0.2 answering garbage, then one
    // that takes the connection and never answers.
    std::vector<std::string> out = drive("peer 127.0.0.2 18390 answer \x01\x02 no=key=lines\n"
                                         "embed\n"
                                         "set ServerIP 127.0.0.2\n"
                                         "set HttpPort 18390\n"
                                         "call Connect\n"
                                         "wait 2 15000\n"
                                         "get ConnectStatus\n"
                                         "release\n");
    std::string all = testing::PrintToString(out);
    EXPECT_TRUE(has(out, "call Connect -1")) << all;
    EXPECT_EQ(starting(out, "event 1 "), (std::vector<std::string>{"event 1 3", "event 1 2"})) << all;

    const auto started = std::chrono::steady_clock::now();
    out = drive("peer 127.0.0.2 18391 silent\n"
                "create\n"
                "set ServerIP 127.0.0.2\n"
                "set HttpPort 18391\n"
                "call Connect\n"
                "get ConnectStatus\n"
                "release\n");
    all = testing::PrintToString(out);
    EXPECT_TRUE(has(out, "call Connect -1")) << all;
    EXPECT_TRUE(has(out, "get ConnectStatus 2")) << all;
    // The wait for the parameters is bounded (10 s), with wine's start-up on top.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

TEST_P(ControlUnderWine, ARefusedParameterFetchKeepsWhatTheDeviceSaidBefore)
{
    // The parameters from the device first; then a web server of the test's
    // own at another address refuses every request (with key lines in its
    // error page): all seven are still asked, none of its text is taken, and
    // Connect goes on with the parameters it had, to the device's RTSP port.
    std::string commands = "embed\n" + deviceCommands() +
        "call Connect\n"
        "wait 1 20000\n"
        "call Disconnect\n"
        "wait 2 10000\n";
    const std::string statuses[] = {"401", "404", "500"};
    int port = 18395;
    for (const std::string& status : statuses) {
        commands += "forget\n"
                    "peer 127.0.0.2 " +
            std::to_string(port) + " refuse " + status +
            " rtsp_rtspport=1\n"
            "set ServerIP 127.0.0.2\n"
            "set HttpPort " +
            std::to_string(port) +
            "\n"
            "call Connect\n"
            "wait 1 20000\n"
            "requests\n"
            "call Disconnect\n"
            "wait 2 10000\n";
        ++port;
    }
    std::vector<std::string> out = drive(commands + "release\n");
    const std::string all = testing::PrintToString(out);
    EXPECT_EQ(starting(out, "call Connect "), std::vector<std::string>(4, "call Connect 0")) << all;
    EXPECT_EQ(starting(out, "wait 1 "), std::vector<std::string>(4, "wait 1 seen")) << all;
    // The peer's request lists accumulate nothing: each peer is new.
    const std::vector<std::string> requests = starting(out, "request ");
    ASSERT_EQ(requests.size(), 3u * 7u) << all;
    const std::string fetch = "request GET /kivo-cgi/getParam.cgi?";
    for (const std::string& request : requests)
        EXPECT_EQ(request.compare(0, fetch.size(), fetch), 0) << request;
    EXPECT_EQ(requests[6],
              "request GET /kivo-cgi/getParam.cgi?motiondetect_showalert&motiondetect_winenable01&"
              "motiondetect_winname01&motiondetect_winenable02&motiondetect_winname02&"
              "motiondetect_winenable03&motiondetect_winname03&motiondetect_winsensitivity HTTP/1.0")
        << all;
}

TEST_P(ControlUnderWine, APageReachesOnlyItsOwnHostAndEncodesWhatItSends)
{
    // Embedded in a page from 127.0.0.1, or in one whose address names no
    // host: nothing goes to another address. Without a page (a desktop
    // host) it does, and what a request carries is encoded.
    const std::string commands = "peer 127.0.0.2 18392 answer x=1\n"
                                 "EMBED\n"
                                 "set ServerIP 127.0.0.2\n"
                                 "set HttpPort 18392\n"
                                 "call HttpCommand GET 127.0.0.2 /kivo-cgi/getParam.cgi?system_hostname\n"
                                 "call HttpCommand GET 127.0.0.2 /kivo-cgi/a.cgi?x=a<b\"c\n"
                                 "call HttpCommand PUT 127.0.0.2 /kivo-cgi/b.cgi\n"
                                 "call HttpCommand GET 127.0.0.2 http://127.0.0.3/c.cgi\n"
                                 "set PtzUrl /kivo-cgi/ptz.cgi?move=up\n"
                                 "setp PreSetStr Door&1 '' 5/6\n"
                                 "call Connect\n"
                                 "requests\n"
                                 "release\n";
    auto withEmbed = [&](const std::string& embed) {
        std::string text = commands;
        text.replace(text.find("EMBED"), 5, embed);
        return text;
    };
    // Connect goes to the page's host (the device here), not to ServerIP.
    const std::pair<std::string, std::string> pages[] = {
        {"http://127.0.0.1:" + std::to_string(kHttpPort) + "/index.html", "call Connect 0"},
        {"file:///C:/pages/live.html", "call Connect -1"},
    };
    for (const auto& page : pages) {
        std::vector<std::string> out = drive(withEmbed("embed " + page.first));
        EXPECT_EQ(starting(out, "request "), std::vector<std::string>()) << page.first << testing::PrintToString(out);
        EXPECT_TRUE(has(out, page.second)) << page.first << testing::PrintToString(out);
    }

    std::vector<std::string> out = drive(withEmbed("embed"));
    const std::vector<std::string> expected = {
        "request GET /kivo-cgi/getParam.cgi?system_hostname HTTP/1.0",
        "request GET /kivo-cgi/a.cgi?x=a%3Cb%22c HTTP/1.0",
        "request GET /kivo-cgi/ptz.cgi?move=up HTTP/1.0",
        "request GET /kivo-cgi/setPreset.cgi?addpreset=Door%261&PresetIndex=5%2F6 HTTP/1.0",
    };
    const std::vector<std::string> requests = starting(out, "request ");
    ASSERT_GE(requests.size(), expected.size()) << testing::PrintToString(out);
    EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + expected.size()), expected)
        << testing::PrintToString(out);
    // Then Connect asks for the parameters (the peer's answers hold none),
    // beside the codec-type request, in either order.
    EXPECT_NE(std::find(requests.begin() + expected.size(), requests.end(),
                        "request GET /kivo-cgi/getParam.cgi?system_hostname HTTP/1.0"),
              requests.end())
        << testing::PrintToString(out);
}

TEST_P(ControlUnderWine, ScriptDrivesTheControlByLateBinding)
{
    ASSERT_EQ(regsvr32(false).status, 0);
    const std::string script = Wine::windowsPath(sourceDir() + "/viewer/control/late_binding_test.js");
    ASSERT_TRUE(device_->commit({{"camctrl", "presetname01", "Hall"}}));
    device_->setLive("security", "userpass01", kPassword);
    ChildResult r = wine_->wine({systemProgram("cscript.exe"), "//nologo", script, "127.0.0.1",
                                 std::to_string(kHttpPort), "admin", kPassword, "Lobby"},
                                "", 240s);
    device_->setLive("security", "userpass01", "");
    const std::vector<std::string> out = lines(r.out);
    const std::string all = r.out + r.err;
    EXPECT_EQ(r.status, 0) << all;
    const std::vector<std::string> expected = {
        "status before 2",
        "connect 0",
        "playing true",
        "presets Hall#Lobby#" + std::string(18, '#'),
        "disconnect 0",
        "closed true",
        "connect wrong password 0",
        "closed after refusal true",
    };
    EXPECT_EQ(out, expected) << all;
    EXPECT_EQ(device_->saved("camctrl", "presetname02"), "Lobby");
}

// The audio strip below and the motion editor's panel to the right grow the
// control (the container gives it the size it asks for) and leave the video
// area as it was; the status text moves with them.
TEST_P(ControlUnderWine, AudioStripAndMotionPanelGrowTheControlBesideTheVideo)
{
    const std::vector<std::string> out = drive("embed\nset ClientSettingMode 0\nframe 1000 700\npump 300\n"
                                               "layout\nstatusline\n"
                                               "set EnableAudioControl 1\npump 300\nlayout\nstatusline\n"
                                               "child 222\nchild 240\nchild 204\nchild 206\n"
                                               "click 222\npump 300\nchild 222\nchild 204\n"
                                               "slide 204 50\nchild 206\n"
                                               "set MotionEditMode 1\npump 300\nlayout\nstatusline\n"
                                               "child 217\nchild 212\nchild 205\nchild 207\nchild 201\n"
                                               "set MotionEditMode 0\nset EnableAudioControl 0\npump 300\n"
                                               "layout\nstatusline\nrelease\n");
    SCOPED_TRACE(testing::PrintToString(out));
    const std::vector<std::string> layouts = starting(out, "layout "), statusLines = starting(out, "statusline ");
    ASSERT_EQ(layouts.size(), 4u);
    ASSERT_EQ(statusLines.size(), 4u);
    int width = 0, height = 0;
    char area[64] = {};
    ASSERT_EQ(std::sscanf(layouts[0].c_str(), "layout control %d %d area %63[0-9 ]", &width, &height, area), 3);
    ASSERT_GT(width, 300);
    const std::string areaPlace = area;
    // Control sizes: plain, with the strip, with the strip and the panel, plain again.
    const int widths[] = {width, width, width + 280, width}, heights[] = {height, height + 40, height + 40, height};
    // Where the status text starts: 145 pixels left of the control's right
    // edge, 140 left of the right edge of the strip or the panel.
    const int statusX[] = {width - 145, width - 140, width + 280 - 140, width - 145};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(layouts[i],
                  "layout control " + std::to_string(widths[i]) + " " + std::to_string(heights[i]) + " area " +
                      areaPlace)
            << "step " << i;
        int first = -1, last = -1;
        ASSERT_EQ(std::sscanf(statusLines[i].c_str(), "statusline %d %d", &first, &last), 2);
        EXPECT_GE(first, statusX[i]) << "step " << i;
        EXPECT_LE(first, statusX[i] + 4) << "step " << i;
    }
    // The strip's widgets below the old bottom edge: the check boxes take
    // their bitmaps' size, the slider its channel's.
    const std::string below = std::to_string(height + 3);
    EXPECT_TRUE(has(out, "child 222 3 " + below + " 32 24 enabled 1 checked 0 text "));
    EXPECT_TRUE(has(out, "child 240 " + std::to_string(width - 45) + " " + below + " 32 24 enabled 1 checked 0 text "));
    EXPECT_TRUE(has(out, "child 204 60 " + std::to_string(height + 15) + " 100 15 enabled 0 checked 0 text "));
    EXPECT_TRUE(has(out, "child 206 170 " + std::to_string(height + 5) + " 30 20 enabled 1 checked 0 text 1"));
    // The microphone: talk runs only with a sound input (wine under Xvfb has
    // none); the box shows whether it runs and the volume slider is usable
    // exactly then. The value follows the slider either way.
    const std::vector<std::string> mic = starting(out, "child 222 "), volume = starting(out, "child 204 ");
    ASSERT_EQ(mic.size(), 2u);
    ASSERT_EQ(volume.size(), 2u);
    const bool talking = mic[1].find("checked 1") != std::string::npos;
    EXPECT_EQ(volume[1].find("enabled 1") != std::string::npos, talking) << mic[1] << " / " << volume[1];
    EXPECT_EQ(starting(out, "child 206 ").back(),
              "child 206 170 " + std::to_string(height + 5) + " 30 20 enabled 1 checked 0 text 50");
    // The panel: 14 pixels right of the old right edge, Save near the bottom.
    const int p = width + 14;
    EXPECT_TRUE(has(out, "child 217 " + std::to_string(p + 10) + " 15 60 20 enabled 1 checked 0 text Enabled"));
    EXPECT_TRUE(has(out, "child 212 " + std::to_string(p + 10) + " 40 60 20 enabled 1 checked 0 text VMD1"));
    EXPECT_TRUE(has(out, "child 205 " + std::to_string(p + 10) + " 160 176 40 enabled 1 checked 0 text "));
    EXPECT_TRUE(has(out, "child 207 " + std::to_string(p + 220) + " 160 30 20 enabled 1 checked 0 text 1"));
    EXPECT_TRUE(has(out,
                    "child 201 " + std::to_string(width + 140) + " " + std::to_string(height) +
                        " 80 30 enabled 0 checked 0 text Save"));
}

} // namespace
