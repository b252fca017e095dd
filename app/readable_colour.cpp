/*
 * Measures the contrast of two colours from their linear light and, where a wanted colour falls
 * short on its face, walks its HSL lightness one step at a time until the same measure passes or
 * the range ends.
 */
#include "app/readable_colour.h"

#include <algorithm>
#include <cmath>

namespace nodeterm {

namespace {

constexpr int kLightnessSteps = 255;  // the resolution of an 8-bit channel

// Undoes the sRGB transfer curve for one channel from 0 to 1.
double LinearChannel(double value) {
  return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

}  // namespace

double RelativeLuminance(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return 0.2126 * LinearChannel(rgb.redF()) + 0.7152 * LinearChannel(rgb.greenF()) +
         0.0722 * LinearChannel(rgb.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double first = RelativeLuminance(a);
  const double second = RelativeLuminance(b);
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor ReadableOn(const QColor& wanted, const QColor& face, const QColor& buttonText) {
  if (ContrastRatio(wanted, face) >= kReadableContrast) return wanted;
  const bool darkPalette = RelativeLuminance(buttonText) > RelativeLuminance(face);
  const QColor hsl = wanted.toHsl();
  const double start = hsl.lightnessF() * kLightnessSteps;
  // Rounded in the direction of the walk, so no candidate lies on the wrong side of the wanted
  // lightness: 100.4 starts at 101 on a dark palette and at 100 on a light one.
  const int from = static_cast<int>(darkPalette ? std::ceil(start) : std::floor(start));
  const int step = darkPalette ? 1 : -1;
  for (int lightness = from; lightness >= 0 && lightness <= kLightnessSteps; lightness += step) {
    const QColor moved = QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(),
                                          static_cast<float>(lightness) / kLightnessSteps)
                             .toRgb();
    if (ContrastRatio(moved, face) >= kReadableContrast) return moved;
  }
  return QColor(darkPalette ? Qt::white : Qt::black);
}

}  // namespace nodeterm
