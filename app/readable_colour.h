// Caption colours that stay readable on their button whatever palette the desktop sets: the
// contrast of two colours as WCAG 2 defines it, and a colour lightened or darkened in its own hue
// until it reaches a readable contrast on the button's face.
#pragma once

#include <QColor>

namespace nodeterm {

// WCAG 2's threshold for normal text (level AA).
constexpr double kReadableContrast = 4.5;

// From 0 (black) to 1 (white), of the sRGB colour's linear light.
double RelativeLuminance(const QColor& colour);
// (lighter + 0.05) / (darker + 0.05): from 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

// `wanted` itself where it reaches kReadableContrast against `face`. Else `wanted` with its hue
// and saturation kept and its lightness moved just far enough to reach it: raised on a dark
// palette (one whose button text is lighter than its face), lowered on a light one; white or
// black where no lightness reaches it.
QColor ReadableOn(const QColor& wanted, const QColor& face, const QColor& buttonText);

}  // namespace nodeterm
