// The library's pictures, made at compile time as the bytes of .bmp and .ico
// files: plain colour fields with a darker border, which is all a console
// presenter can show of them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace images {

constexpr void Put16(unsigned char *at, uint32_t value) {
    at[0] = (unsigned char)value;
    at[1] = (unsigned char)(value >> 8);
}

constexpr void Put32(unsigned char *at, uint32_t value) {
    Put16(at, value & 0xffff);
    Put16(at + 2, value >> 16);
}

// The 40-byte bitmap information header.
constexpr void PutInfoHeader(unsigned char *at, int width, int height, int bits, uint32_t imageSize) {
    Put32(at, 40);
    Put32(at + 4, (uint32_t)width);
    Put32(at + 8, (uint32_t)height);
    Put16(at + 12, 1);
    Put16(at + 14, (uint32_t)bits);
    Put32(at + 16, 0);
    Put32(at + 20, imageSize);
    Put32(at + 24, 2835);
    Put32(at + 28, 2835);
}

constexpr size_t BitmapRow(int width) { return ((size_t)width * 3 + 3) / 4 * 4; }
constexpr size_t BitmapSize(int width, int height) { return 54 + BitmapRow(width) * (size_t)height; }

// A 24-bit bitmap of the colour (0xRRGGBB) with a border of half its brightness.
template <int width, int height>
constexpr std::array<unsigned char, BitmapSize(width, height)> MakeBitmap(uint32_t colour) {
    std::array<unsigned char, BitmapSize(width, height)> bytes{};
    bytes[0] = 'B';
    bytes[1] = 'M';
    Put32(&bytes[2], (uint32_t)bytes.size());
    Put32(&bytes[10], 54);
    PutInfoHeader(&bytes[14], width, height, 24, (uint32_t)(BitmapRow(width) * height));
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            bool border = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            uint32_t pixel = border ? (colour >> 1) & 0x7f7f7f : colour;
            size_t at = 54 + BitmapRow(width) * (size_t)y + (size_t)x * 3;
            bytes[at] = (unsigned char)pixel;
            bytes[at + 1] = (unsigned char)(pixel >> 8);
            bytes[at + 2] = (unsigned char)(pixel >> 16);
        }
    }
    return bytes;
}

constexpr size_t IconSize(int side) { return 6 + 16 + 40 + (size_t)side * side * 4 + (size_t)side * ((side + 31) / 32 * 4); }

// A square 32-bit icon of the colour, opaque, with a border.
template <int side>
constexpr std::array<unsigned char, IconSize(side)> MakeIcon(uint32_t colour) {
    std::array<unsigned char, IconSize(side)> bytes{};
    Put16(&bytes[2], 1);  // an icon
    Put16(&bytes[4], 1);  // one image
    bytes[6] = (unsigned char)side;
    bytes[7] = (unsigned char)side;
    Put16(&bytes[10], 1);
    Put16(&bytes[12], 32);
    Put32(&bytes[14], (uint32_t)(bytes.size() - 22));
    Put32(&bytes[18], 22);
    size_t maskRow = (size_t)(side + 31) / 32 * 4;
    PutInfoHeader(&bytes[22], side, side * 2, 32, (uint32_t)(side * side * 4 + maskRow * side));
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            bool border = x == 0 || y == 0 || x == side - 1 || y == side - 1;
            uint32_t pixel = border ? (colour >> 1) & 0x7f7f7f : colour;
            size_t at = 62 + ((size_t)y * side + x) * 4;
            bytes[at] = (unsigned char)pixel;
            bytes[at + 1] = (unsigned char)(pixel >> 8);
            bytes[at + 2] = (unsigned char)(pixel >> 16);
            bytes[at + 3] = 0xff;
        }
    }
    return bytes;  // the mask stays zero: every pixel shows
}

}  // namespace images
