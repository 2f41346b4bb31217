// Draws the audio strip's skin bitmaps (24-bit BMP files named by resource
// id) into the folder given; run on the build machine before the resource
// script is compiled.
//
//   make_skin_bitmaps <folder>
#include "skin_bitmaps.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Held as red, green, blue; the file format wants the reverse, which Write takes care of.
struct Colour {
    uint8_t r, g, b;
};

constexpr Colour kWhite{255, 255, 255}, kBlack{0, 0, 0};

// A pixel grid held row by row from the top, origin at top left. Drawing calls overwrite one
// another, so their order decides what shows.
class Canvas {
public:
    Canvas(int width, int height, Colour fill) : width_(width), height_(height), pixels_(size_t(width * height), fill)
    {
    }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void Set(int x, int y, Colour c)
    {
        // Points off the canvas are dropped, so shapes may overhang an edge without writing
        // outside pixels_.
        if (x >= 0 && y >= 0 && x < width_ && y < height_)
            pixels_[size_t(y * width_ + x)] = c;
    }
    // Fills [left, right) x [top, bottom).
    void Box(int left, int top, int right, int bottom, Colour c)
    {
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                Set(x, y, c);
    }
    // Covers 2 * radius + 1 pixels each way: radius 3 at x 16 fills columns 13 to 19, the same as
    // Box with 13 and 20.
    void Disc(int cx, int cy, int radius, Colour c)
    {
        for (int y = cy - radius; y <= cy + radius; ++y)
            for (int x = cx - radius; x <= cx + radius; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius)
                    Set(x, y, c);
    }
    // The whole canvas as a rounded rectangle: corners outside the radius
    // take `outside`.
    void RoundCorners(int radius, Colour outside)
    {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                // How far the pixel reaches into a corner band, 0 between the bands. With width 32
                // and radius 5, x 0 gives 5, x 4 gives 1, x 5 to 26 give 0, x 27 gives 1 and x 31
                // gives 5, so both sides match.
                const int dx = x < radius ? radius - x : x >= width_ - radius ? x - (width_ - radius - 1) : 0;
                const int dy = y < radius ? radius - y : y >= height_ - radius ? y - (height_ - radius - 1) : 0;
                // Only pixels in a corner can fail, as elsewhere dx or dy is 0 and the other at
                // most the radius. With radius 5, (1, 1) gives 32 > 25 and is cut, while (1, 2)
                // gives exactly 25 and stays.
                if (dx * dx + dy * dy > radius * radius)
                    Set(x, y, outside);
            }
    }
    bool Write(const std::string& file) const
    {
        // BMP rows are padded to a multiple of four bytes: 18 pixels take 54 bytes, stored as 56,
        // while 32 pixels take 96 and need no padding.
        const int stride = (width_ * 3 + 3) & ~3;
        // Pixels start after the 14-byte file header and the 40-byte info header.
        const uint32_t imageSize = uint32_t(stride * height_), offset = 54;
        // Zero filling covers the row padding and the header fields not set below, among them
        // compression, where 0 means none.
        std::vector<uint8_t> out(offset + imageSize, 0);
        // Writes the low byte first, as the format requires, whatever the byte order of the build
        // machine.
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                out[at + size_t(i)] = uint8_t(v >> (8 * i));
        };
        out[0] = 'B';
        out[1] = 'M';
        put32(2, offset + imageSize);
        put32(10, offset);
        put32(14, 40);
        put32(18, uint32_t(width_));
        put32(22, uint32_t(height_));
        out[26] = 1;  // planes
        out[28] = 24; // bits a pixel
        put32(34, imageSize);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                const Colour c = pixels_[size_t(y * width_ + x)];
                // A positive height in the header means the bottom row is stored first, so row 0
                // goes last.
                uint8_t* p = &out[offset + size_t((height_ - 1 - y) * stride + x * 3)];
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
            }
        FILE* f = std::fopen(file.c_str(), "wb");
        if (!f)
            return false;
        const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
        // The close comes first so that it happens even after a short write. Its result counts
        // too, since buffered data may fail to reach the disk only then.
        return std::fclose(f) == 0 && ok;
    }

private:
    int width_, height_;
    std::vector<Colour> pixels_;
};

constexpr int kCornerRadius = 5;

// A button face: a rounded plate with a one-pixel rim.
Canvas ButtonFace(Colour face, Colour rim)
{
    Canvas c(SKIN_BUTTON_WIDTH, SKIN_BUTTON_HEIGHT, rim);
    c.Box(1, 1, c.Width() - 1, c.Height() - 1, face);
    // Done after the box, because the corners must be cut from both rim and face.
    c.RoundCorners(kCornerRadius, kWhite);
    return c;
}

// Uses the same size and radius as ButtonFace, so the black area matches the plate exactly. The
// white corners are what RegionFromMask leaves out of the window.
Canvas Mask()
{
    Canvas c(SKIN_BUTTON_WIDTH, SKIN_BUTTON_HEIGHT, kBlack);
    c.RoundCorners(kCornerRadius, kWhite);
    return c;
}

void Microphone(Canvas& c, Colour ink)
{
    // The two discs and the box between them share columns 13 to 19, which makes one capsule over
    // rows 3 to 15.
    c.Disc(16, 6, 3, ink); // capsule
    c.Box(13, 6, 20, 12, ink);
    c.Disc(16, 12, 3, ink);
    c.Box(10, 10, 12, 16, ink); // holder
    c.Box(21, 10, 23, 16, ink);
    c.Box(10, 15, 23, 17, ink);
    c.Box(15, 17, 18, 20, ink); // stand
    c.Box(12, 19, 21, 21, ink);
}

void Speaker(Canvas& c, Colour ink)
{
    c.Box(7, 9, 12, 16, ink);
    // The cone gains a row above and below with each column: rows 9 to 15 at x 12, rows 4 to 20 at
    // x 17.
    for (int x = 12; x < 18; ++x)
        c.Box(x, 9 - (x - 12), x + 1, 16 + (x - 12), ink);
}

void SoundWaves(Canvas& c, Colour ink)
{
    c.Box(21, 9, 23, 16, ink);
    c.Box(25, 6, 27, 19, ink);
}

// Two diagonals crossing in columns 20 to 28, rows 8 to 15. It takes the place of SoundWaves
// beside the speaker, so a button uses one or the other.
void Cross(Canvas& c, Colour ink)
{
    for (int i = 0; i < 8; ++i) {
        c.Box(20 + i, 8 + i, 22 + i, 9 + i, ink);
        c.Box(20 + i, 15 - i, 22 + i, 16 - i, ink);
    }
}

struct ButtonLook {
    Colour face, rim, ink;
};
constexpr ButtonLook kNormal{{72, 76, 86}, {40, 42, 48}, {220, 222, 228}};
constexpr ButtonLook kHover{{98, 104, 120}, {40, 42, 48}, {255, 255, 255}};
constexpr ButtonLook kPressed{{36, 120, 70}, {20, 60, 36}, {255, 255, 255}};
constexpr ButtonLook kDisabled{{170, 170, 170}, {130, 130, 130}, {120, 120, 120}};

// Paints the plate, then the glyph, then the optional extra on top; extraInk matters only when
// extra is given. The id in the file name ties the bitmap to its resource.
bool WriteButton(const std::string& folder, int id, const ButtonLook& look, void (*glyph)(Canvas&, Colour),
                 void (*extra)(Canvas&, Colour) = nullptr, Colour extraInk = kWhite)
{
    Canvas c = ButtonFace(look.face, look.rim);
    glyph(c, look.ink);
    if (extra)
        extra(c, extraInk);
    return c.Write(folder + "/skin_" + std::to_string(id) + ".bmp");
}

bool WriteThumb(const std::string& folder)
{
    // The order is the cell index that CStripButton draws: 0 at rest, 1 hovered, 2 pressed.
    const Colour cells[SKIN_THUMB_CELLS] = {{200, 204, 214}, {240, 242, 255}, {110, 160, 235}};
    Canvas c(SKIN_THUMB_CELL_WIDTH * SKIN_THUMB_CELLS, SKIN_THUMB_CELL_HEIGHT, {60, 64, 74});
    // Each cell is inset by a pixel, leaving the background as its frame: cell 1 spans columns 6
    // to 11 and is filled from 7 to 10.
    for (int i = 0; i < SKIN_THUMB_CELLS; ++i)
        c.Box(i * SKIN_THUMB_CELL_WIDTH + 1, 1, (i + 1) * SKIN_THUMB_CELL_WIDTH - 1, SKIN_THUMB_CELL_HEIGHT - 1,
              cells[i]);
    return c.Write(folder + "/skin_" + std::to_string(IDB_SLIDER_THUMB) + ".bmp");
}

// The channel: a groove across the middle on the strip's white.
bool WriteChannel(const std::string& folder, int id, Colour groove)
{
    Canvas c(SKIN_CHANNEL_WIDTH, SKIN_CHANNEL_HEIGHT, kWhite);
    // With a height of 15 the middle is row 7, so the groove fills rows 5 to 8.
    c.Box(0, SKIN_CHANNEL_HEIGHT / 2 - 2, SKIN_CHANNEL_WIDTH, SKIN_CHANNEL_HEIGHT / 2 + 2, groove);
    return c.Write(folder + "/skin_" + std::to_string(id) + ".bmp");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_skin_bitmaps <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const Colour red{220, 40, 40};
    // The chain stops at the first failed write, leaving the files already written in place. The
    // folder must exist, since opening a file does not create it.
    const bool ok = WriteButton(folder, IDB_MIC_NORMAL, kNormal, Microphone) &&
        WriteButton(folder, IDB_MIC_HOVER, kHover, Microphone) &&
        WriteButton(folder, IDB_MIC_PRESSED, kPressed, Microphone) &&
        WriteButton(folder, IDB_MIC_DISABLED, kDisabled, Microphone) &&
        Mask().Write(folder + "/skin_" + std::to_string(IDB_MIC_MASK) + ".bmp") &&
        WriteButton(folder, IDB_MUTE_NORMAL, kNormal, Speaker, SoundWaves, kNormal.ink) &&
        WriteButton(folder, IDB_MUTE_HOVER, kHover, Speaker, SoundWaves, kHover.ink) &&
        WriteButton(folder, IDB_MUTE_PRESSED, kPressed, Speaker, Cross, red) &&
        WriteButton(folder, IDB_MUTE_DISABLED, kDisabled, Speaker, SoundWaves, kDisabled.ink) &&
        Mask().Write(folder + "/skin_" + std::to_string(IDB_MUTE_MASK) + ".bmp") && WriteThumb(folder) &&
        WriteChannel(folder, IDB_SLIDER_REST, {150, 152, 160}) && WriteChannel(folder, IDB_SLIDER_FILL, {40, 110, 220});
    if (!ok) {
        std::fprintf(stderr, "make_skin_bitmaps: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
