/*
 * Luminance feeds the contrast ratio, which drives a search up the HSL lightness scale that stops
 * at the first step reaching the threshold.
 */
#include "app/readable_colour.h"

#include <algorithm>
#include <cmath>

namespace nodeterm {

namespace {

constexpr int kLightnessSteps = 255;  // the resolution of an 8-bit channel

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

QColor ReadableOn(const QColor& wanted, const QColor& button, const QColor& buttonText) {
  const bool darkPalette = RelativeLuminance(buttonText) > RelativeLuminance(button);
  if (!darkPalette || ContrastRatio(wanted, button) >= kReadableContrast) return wanted;
  const QColor hsl = wanted.toHsl();
  // Rounded up so that no step is darker than the wanted colour: lightness 0.5 gives 127.5, and
  // the search starts at 128.
  const int first = static_cast<int>(std::ceil(hsl.lightnessF() * kLightnessSteps));
  for (int step = first; step <= kLightnessSteps; ++step) {
    const QColor lighter = QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(),
                                            static_cast<float>(step) / kLightnessSteps)
                               .toRgb();
    if (ContrastRatio(lighter, button) >= kReadableContrast) return lighter;
  }
  // Step 255 was white already, so this is reached only when white itself falls short, on a button
  // of luminance above about 0.183.
  return QColor(Qt::white);
}

}  // namespace nodeterm
