/*
 * Turns a point in time into a scene and paints that scene into a picture with one luma plane and
 * two half-size chroma planes. sceneAt derives every position from the clock as a fraction, and
 * pixel sizes enter only when something is drawn. TestPattern::render copies a cached background
 * and then paints the flash, the box, the clock and the extra text in that order, so later items
 * cover earlier ones. motionBetween looks at no pixels: it takes two scenes and marks grid cells
 * from the same layout constants the painter uses.
 */
#include "test_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "font5x7.h"

namespace {

constexpr double kBoxPeriodSeconds = 4.0;
constexpr double kClockLeft = 0.03, kClockTop = 0.86;
// The flash: a white patch over the right half of the bars.
constexpr double kFlashLeft = 0.5, kFlashTop = 0.08, kFlashWidth = 0.42, kFlashHeight = 0.5;

struct Yuv {
    uint8_t y, u, v;
};

// 75% colour bars, BT.601.
constexpr Yuv kBars[] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                         {84, 184, 198},  {65, 100, 212}, {35, 212, 114}};
constexpr Yuv kBox = {81, 90, 240};
constexpr uint8_t kWhite = 235, kBlack = 16;

void fillRect(Picture& p, int x0, int y0, int x1, int y1, Yuv c)
{
    // Edges grow outwards to even numbers so that luma and the half-size chroma cover the same
    // area: columns 3 to 5 become 2 to 6. Clamping then cuts off what lies outside the picture.
    x0 = std::clamp(x0 & ~1, 0, p.width);
    y0 = std::clamp(y0 & ~1, 0, p.height);
    x1 = std::clamp((x1 + 1) & ~1, 0, p.width);
    y1 = std::clamp((y1 + 1) & ~1, 0, p.height);
    // A negative width would turn into a huge size_t in the memset calls below.
    if (x1 <= x0 || y1 <= y0)
        return;
    for (int r = y0; r < y1; ++r)
        std::memset(p.rowY(r) + x0, c.y, size_t(x1 - x0));
    for (int r = y0 / 2; r < y1 / 2; ++r) {
        std::memset(p.rowU(r) + x0 / 2, c.u, size_t(x1 - x0) / 2);
        std::memset(p.rowV(r) + x0 / 2, c.v, size_t(x1 - x0) / 2);
    }
}

// Keeps text about the same share of the picture at each size, and at least one pixel per unit:
// height 480 with divisor 160 gives 3.
int textScale(int height, int divisor) { return std::max(1, height / divisor); }

// Text on a black box; each character cell is 6 x 9 units of the scale.
void drawText(Picture& p, int x, int y, int scale, const std::string& text)
{
    int cell = 6 * scale;
    // The box reaches one unit past the glyphs on each side. It also sets chroma to neutral, which
    // the glyph loop relies on because it writes luma only.
    fillRect(p, x - scale, y - scale, x + cell * int(text.size()) + scale, y + 8 * scale, {kBlack, 128, 128});
    for (size_t i = 0; i < text.size(); ++i) {
        const Glyph5x7& g = glyphFor(text[i]);
        int gx = x + int(i) * cell;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col) {
                // Bit 4 of a glyph row is its leftmost column.
                if (!(g.rows[row] & (0x10 >> col)))
                    continue;
                for (int dy = 0; dy < scale; ++dy) {
                    int py = y + row * scale + dy, px = gx + col * scale;
                    // A run of pixels that doesn't fit completely is dropped, which keeps the
                    // memset inside the row.
                    if (py < 0 || py >= p.height || px < 0 || px + scale > p.width)
                        continue;
                    std::memset(p.rowY(py) + px, kWhite, size_t(scale));
                }
            }
    }
}

} // namespace

Scene sceneAt(std::chrono::system_clock::time_point t)
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    double seconds = double(ms % 86400000) / 1000.0;
    double phase = std::fmod(seconds, kBoxPeriodSeconds) / kBoxPeriodSeconds;
    // A triangle wave: phase 0.25 gives 0.5, 0.5 gives 1 and 0.75 gives 0.5 again, so the box
    // crosses and returns without a jump.
    double tri = phase < 0.5 ? phase * 2 : 2 - phase * 2;

    Scene s;
    s.boxLeft = tri * (1 - kBoxWidth);
    s.boxTop = 0.25 + 0.2 * std::sin(seconds * 2.1);
    s.flash = ms % 1000 < kFlashMilliseconds;
    std::time_t whole = system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&whole, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, int(ms % 1000));
    s.clock = text;
    return s;
}

const Picture& TestPattern::background(int width, int height)
{
    auto key = std::make_pair(width, height);
    auto it = backgrounds_.find(key);
    if (it != backgrounds_.end())
        return it->second;
    // References into a std::map survive later insertions, so a returned background stays valid
    // when another size is added.
    Picture& p = backgrounds_[key];
    p.resize(width, height);
    int barsBottom = height * 2 / 3;
    int bars = int(sizeof kBars / sizeof kBars[0]);
    // Neighbouring bars share an edge, and where rounding makes them overlap the later one wins.
    // At width 720, bar 1 fills 102 to 206 and bar 2 repaints from 204.
    for (int b = 0; b < bars; ++b)
        fillRect(p, width * b / bars, 0, width * (b + 1) / bars, barsBottom, kBars[b]);
    for (int r = barsBottom; r < height; ++r)
        for (int c = 0; c < width; ++c)
            p.rowY(r)[c] = uint8_t(kBlack + (kWhite - kBlack) * c / std::max(1, width - 1));
    return p;
}

void TestPattern::render(Picture& picture, const Scene& scene, const std::vector<OsdText>& osd)
{
    const Picture& base = background(picture.width, picture.height);
    picture.y = base.y;
    picture.u = base.u;
    picture.v = base.v;
    int w = picture.width, h = picture.height;
    if (scene.flash)
        fillRect(picture, int(kFlashLeft * w), int(kFlashTop * h), int((kFlashLeft + kFlashWidth) * w),
                 int((kFlashTop + kFlashHeight) * h), {kWhite, 128, 128});
    int bx = int(scene.boxLeft * w), by = int(scene.boxTop * h);
    fillRect(picture, bx, by, bx + int(kBoxWidth * w), by + int(kBoxHeight * h), kBox);
    drawText(picture, int(kClockLeft * w), int(kClockTop * h), textScale(h, 160), scene.clock);
    // At height 480 the scale is 2, so cell (1, 1) starts at pixel (14, 20); the added unit leaves
    // room for the black border.
    int scale = textScale(h, 240);
    for (const auto& line : osd)
        drawText(picture, line.x * 6 * scale + scale, line.y * 9 * scale + scale, scale, line.text);
}

namespace {

constexpr int kGridCell = 32, kGridRows = 18, kGridColumns = 23;

void markCells(uint8_t out[72], double x0, double y0, double x1, double y1, int inputLines)
{
    // Both end cells are included. The flash spans 0.5 to 0.92, pixels 360 to 662, hence columns
    // 11 to 20.
    int c0 = std::clamp(int(x0 * 720) / kGridCell, 0, kGridColumns - 1);
    int c1 = std::clamp(int(x1 * 720) / kGridCell, 0, kGridColumns - 1);
    int r0 = std::clamp(int(y0 * inputLines) / kGridCell, 0, kGridRows - 1);
    int r1 = std::clamp(int(y1 * inputLines) / kGridCell, 0, kGridRows - 1);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            // Column 15 goes to bit 16, the top bit of byte 2, and column 22 to bit 23; bit 15
            // stays clear.
            int bit = c <= 14 ? c : c + 1;
            out[r * 4 + bit / 8] |= uint8_t(0x80 >> (bit % 8));
        }
}

} // namespace

void motionBetween(const Scene& before, const Scene& now, int inputLines, uint8_t out[72])
{
    std::memset(out, 0, 72);
    if (before.flash != now.flash)
        markCells(out, kFlashLeft, kFlashTop, kFlashLeft + kFlashWidth, kFlashTop + kFlashHeight, inputLines);
    // Both positions count, since the cells the box leaves change as well as those it enters.
    for (const Scene* s : {&before, &now})
        markCells(out, s->boxLeft, s->boxTop, s->boxLeft + kBoxWidth, s->boxTop + kBoxHeight, inputLines);
    if (before.clock != now.clock)
        markCells(out, kClockLeft, kClockTop, kClockLeft + 0.35, kClockTop + 0.1, inputLines);
}
