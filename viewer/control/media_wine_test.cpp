// The control's media under wine and a virtual display, against the device
// running natively in this test's namespace: the MJPEG push drawn into a
// host window (screenshots: the moving test pattern with its clock and a
// motion-window frame), the motion editor's save landing in the device's
// INI, and the client-settings dialog's choice in the registry.
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

constexpr int kHttpPort = 18480;
constexpr char kMjpeg[] = "1,[1,1,(1,2)]";
// Where the host puts its video area in its window's client area.
constexpr int kAreaLeft = 5, kAreaTop = 30;

std::string WindowsBuildDir()
{
    const char* dir = std::getenv("NUVRA_WINDOWS_BUILD_DIR");
    return dir && *dir ? dir : sourceDir() + "/build-mingw";
}

struct Bitmap {
    int width = 0, height = 0;
    std::vector<uint8_t> data; // bottom-up BGR rows, 4-byte aligned
    bool Load(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M')
            return false;
        auto le32 = [&](size_t at) {
            return int(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
        };
        const int offset = le32(10);
        width = le32(18);
        height = le32(22);
        data.assign(bytes.begin() + offset, bytes.end());
        return data.size() >= size_t(Stride() * height);
    }
    int Stride() const { return (width * 3 + 3) & ~3; }
    // Red, green, blue of the pixel at x, y from the top.
    std::array<int, 3> At(int x, int y) const
    {
        const uint8_t* p = &data[size_t(height - 1 - y) * size_t(Stride()) + size_t(x) * 3];
        return {p[2], p[1], p[0]};
    }
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

std::string Line(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0)
            return l.substr(prefix.size());
    return "<missing>";
}

TEST(MediaUnderWine, DrawsTheDevicesPictureSavesMotionWindowsAndClientSettings)
{
    const std::string host = WindowsBuildDir() + "/viewer/control/media_test_host.exe";
    struct stat st;
    if (stat(host.c_str(), &st) != 0)
        GTEST_SKIP() << "no Windows build at " << host;

    testsupport::DeviceUnderTest device({{"http", "httpport", std::to_string(kHttpPort)},
                                         {"video", "codectype", kMjpeg},
                                         {"video", "size", "3"}, // 360 x 240 pictures
                                         {"motiondetect", "winenable01", "1"},
                                         {"motiondetect", "winname01", "Door"},
                                         {"motiondetect", "winleft01", "100"},
                                         {"motiondetect", "wintop01", "60"},
                                         {"motiondetect", "winwidth01", "120"},
                                         {"motiondetect", "winheight01", "100"}});
    ASSERT_TRUE(device.start({"vcodecd", "ctlhub", "mediasrv"})) << device.failure();
    ASSERT_TRUE(device.waitLive("additional", "streamstatus", "1", 20s)) << device.log("mediasrv");

    char pattern[] = "/tmp/nuvra-media-wine-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::string windowsDir = "Z:" + dir;
    for (char& c : windowsDir)
        if (c == '/')
            c = '\\';
    testsupport::ChildOptions options;
    options.environment = {"WINEPREFIX=" + dir + "/prefix", "WINEDEBUG=-all",
                           "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe="};
    // The guard covers wine making its prefix first, slow on a starved machine.
    const testsupport::ChildResult run =
        testsupport::runChild({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "/bin/sh", "-c",
                               "wine \"$0\" 127.0.0.1 \"$1\" \"$2\"; status=$?; wineserver -k; exit $status", host,
                               std::to_string(kHttpPort), windowsDir},
                              900s, options);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto out = Lines(run.out);
    SCOPED_TRACE(run.out);

    EXPECT_GE(std::atoi(Line(out, "pictures drawn ").c_str()), 60) << device.log("mediasrv");
    Bitmap first, second;
    ASSERT_TRUE(first.Load(dir + "/shot1.bmp"));
    ASSERT_TRUE(second.Load(dir + "/shot2.bmp"));
    ASSERT_EQ(first.width, second.width);

    // The frame of window 1, in the video area.
    int fx = 0, fy = 0, fw = 0, fh = 0;
    ASSERT_EQ(std::sscanf(Line(out, "frame ").c_str(), "%d %d %d %d", &fx, &fy, &fw, &fh), 4);
    EXPECT_GT(fw, 0);
    EXPECT_GT(fh, 0);

    // The picture: the test pattern's colour bars fill the area, and it
    // moves, with the output the capability check chose and with ForceGDI.
    const int areaWidth = 528, areaHeight = 360;
    auto expectMovingPattern = [&](const Bitmap& a, const Bitmap& b) {
        std::set<int> colours;
        long changed = 0;
        for (int y = kAreaTop + 5; y < kAreaTop + areaHeight - 5; y += 4)
            for (int x = kAreaLeft + 5; x < kAreaLeft + areaWidth - 5; x += 4) {
                const auto p = a.At(x, y), q = b.At(x, y);
                colours.insert((p[0] >> 5) << 6 | (p[1] >> 5) << 3 | (p[2] >> 5));
                changed += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 60;
            }
        EXPECT_GE(colours.size(), 8u) << "no colour bars";
        EXPECT_GT(changed, 20) << "the picture does not move";
    };
    expectMovingPattern(first, second);
    // JPEG pictures go through a DirectDraw surface only where the display
    // can take it (under wine and Xvfb it cannot: GDI).
    const bool capable = Line(out, "directdraw capable ") == "1";
    EXPECT_EQ(Line(out, "video output "), capable ? "GDI through DirectDraw" : "GDI");
    EXPECT_EQ(Line(out, "forced video output "), "GDI");
    EXPECT_GE(std::atoi(Line(out, "forced pictures drawn ").c_str()), 20);
    Bitmap third, fourth;
    ASSERT_TRUE(third.Load(dir + "/shot3.bmp"));
    ASSERT_TRUE(fourth.Load(dir + "/shot4.bmp"));
    {
        SCOPED_TRACE("ForceGDI");
        expectMovingPattern(third, fourth);
    }
    // The DirectDraw surfaces themselves: primary with clipper and an
    // offscreen YUY2 or display-format surface; the latter, drawn with GDI,
    // is blitted to the primary surface. (Wine's blitter refuses YUY2 to
    // the primary surface, so YUY2 pictures are not counted here.)
    EXPECT_EQ(Line(out, "yuy2 surfaces ").substr(0, 1), "1");
    EXPECT_EQ(Line(out, "display surfaces "), "1 shown 3");
    // The clock: white text on its black box near the bottom left.
    int white = 0, black = 0;
    for (int y = kAreaTop + areaHeight * 86 / 100; y < kAreaTop + areaHeight * 97 / 100; ++y)
        for (int x = kAreaLeft + areaWidth * 3 / 100; x < kAreaLeft + areaWidth * 45 / 100; ++x) {
            const auto p = first.At(x, y);
            white += p[0] > 200 && p[1] > 200 && p[2] > 200;
            black += p[0] < 40 && p[1] < 40 && p[2] < 40;
        }
    EXPECT_GT(white, 30) << "no clock text";
    EXPECT_GT(black, 100) << "no clock box";
    // The frame's caption strip: smooth, unlike the picture behind it.
    int rough = 0;
    const int captionY = kAreaTop + fy + 6;
    for (int x = kAreaLeft + fx + 6; x < kAreaLeft + fx + fw - 30; ++x) {
        const auto a = first.At(x, captionY), b = first.At(x + 1, captionY);
        rough += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24;
    }
    EXPECT_LE(rough, fw / 4) << "no caption strip at the frame's place";

    // The editor saved the frame moved to 30, 40 at 120 x 90 pixels of the
    // 528 x 360 area: the device's grid holds it, rounded down.
    EXPECT_EQ(Line(out, "save "), "1");
    EXPECT_NE(std::find(out.begin(), out.end(), "message info: Save Motion OK!"), out.end());
    EXPECT_EQ(device.saved("motiondetect", "winenable01"), "1");
    EXPECT_EQ(device.saved("motiondetect", "winleft01"), "19");
    EXPECT_EQ(device.saved("motiondetect", "wintop01"), "33");
    EXPECT_EQ(device.saved("motiondetect", "winwidth01"), "80");
    EXPECT_EQ(device.saved("motiondetect", "winheight01"), "77");

    // A snapshot lands where asked; one that cannot be written says so.
    EXPECT_EQ(Line(out, "snapshot "), "1");
    EXPECT_EQ(Line(out, "snapshot elsewhere "), "0");
    std::ifstream snapshot(dir + "/snapshot.jpg", std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(snapshot)), std::istreambuf_iterator<char>());
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    EXPECT_GT(jpeg.size(), 2000u);

    EXPECT_EQ(Line(out, "settings saved "), "1");
    EXPECT_EQ(Line(out, "registry "), "videooption=1 protocoloption=1 debuglevel=2");
    EXPECT_EQ(Line(out, "mjpeg protocol choice "), "0");
    EXPECT_EQ(Line(out, "mjpeg settings saved "), "1");
    EXPECT_EQ(Line(out, "mjpeg registry "), "videooption=2 protocoloption=1");
    // The screenshots stay for a look when something failed.
    if (!HasFailure())
        testsupport::runChild({"/bin/rm", "-rf", dir}, 60s);
}

} // namespace
