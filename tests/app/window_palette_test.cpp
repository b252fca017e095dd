// The window under the palettes and styles a desktop may set: the caption of "Connect" and
// "Disconnect" in exactly its blue and green on the light palette and in the same hues, light
// (on dark palettes) or dark (on a grey face) enough to read (WCAG 2 contrast of at least 4.5:1)
// on the lightest face the style paints under them; the window's own style,
// whatever style the application had, in which every text fits its control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <cmath>
#include <optional>
#include <string>

#include "app/combo_boxes.h"
#include "app/labels_and_buttons.h"
#include "app/readable_colour.h"
#include "link/com_port.h"
#include "support/pty_pair.h"
#include "window_harness.h"

namespace nodeterm {
namespace {

using testing::WindowHarness;

const QColor kBlue(0, 0, 255);
const QColor kGreen(0, 128, 0);

struct DarkPalette {
  const char* name;
  QColor button;
  QColor text;
  QColor base;
};

// qt6ct's "darker", Breeze Dark, Adwaita-dark, and black.
const DarkPalette kDarkPalettes[] = {
    {"darker", QColor(0x5a, 0x5a, 0x5d), QColor(0xff, 0xff, 0xff), QColor(0x30, 0x30, 0x30)},
    {"breeze dark", QColor(0x31, 0x36, 0x3b), QColor(0xfc, 0xfc, 0xfc), QColor(0x1b, 0x1e, 0x20)},
    {"adwaita dark", QColor(0x35, 0x35, 0x35), QColor(0xee, 0xee, 0xec), QColor(0x2d, 0x2d, 0x2d)},
    {"black", QColor(0, 0, 0), QColor(0xe0, 0xe0, 0xe0), QColor(0, 0, 0)},
};

QPalette MakeDark(const DarkPalette& dark) {
  QPalette palette(dark.button);  // Qt's own derivation of the other roles from the button
  for (QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text}) {
    palette.setColor(role, dark.text);
  }
  palette.setColor(QPalette::Base, dark.base);
  palette.setColor(QPalette::Window, dark.base);
  return palette;
}

// The application's palette and style for one test, given back at its end.
class DesktopLook : public ::testing::Test {
 protected:
  ~DesktopLook() override {
    QApplication::setPalette(palette_);
    QApplication::setStyle(QStyleFactory::create(style_));
  }

 private:
  QPalette palette_ = QApplication::palette();
  QString style_ = QApplication::style()->name();
};

// The caption as drawn, in a font large enough for some of its pixels to be wholly covered: how
// near the nearest pixel comes to `colour` (the largest difference of a channel).
int NearestPixelDistance(QPushButton& button, const QColor& colour) {
  const QFont font = button.font();
  const QSize size = button.size();
  QFont large = font;
  large.setPixelSize(40);
  button.setFont(large);
  button.resize(400, 80);
  const QImage image = button.grab().toImage();
  button.setFont(font);
  button.resize(size);
  int nearest = 256;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      nearest = std::min(nearest, std::max({std::abs(pixel.red() - colour.red()),
                                            std::abs(pixel.green() - colour.green()),
                                            std::abs(pixel.blue() - colour.blue())}));
    }
  }
  return nearest;
}

// The luminance of the lightest pixel of the button's face as the window draws it at rest, its
// caption taken away (its frame's lines left out).
double LightestAtRest(TBitBtn& button) {
  const QString caption = button.text();
  button.setText(QString());
  const QImage image = button.grab().toImage();
  button.setText(caption);
  double lightest = 0;
  for (int y = 4; y < image.height() - 4; ++y) {
    for (int x = 4; x < image.width() - 4; ++x) {
      lightest = std::max(lightest, RelativeLuminance(image.pixelColor(x, y)));
    }
  }
  return lightest;
}

// Connects the window to a pseudo-terminal through its own "Connect" button.
void Connect(WindowHarness& window, const test::PtyPair& pty) {
  window->ComComboBox1->addItem(QString::fromStdString(pty.path()));
  window->ComComboBox1->setCurrentIndex(window->ComComboBox1->count() - 1);
  emit window->ComComboBox1->activated(window->ComComboBox1->currentIndex());
  QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
  ASSERT_TRUE(window->ComPort1->connected());
}

TEST(Contrast, FollowsTheWcagFormula) {
  EXPECT_DOUBLE_EQ(ContrastRatio(Qt::black, Qt::white), 21.0);
  EXPECT_DOUBLE_EQ(ContrastRatio(Qt::white, Qt::black), 21.0);
  EXPECT_DOUBLE_EQ(ContrastRatio(kBlue, kBlue), 1.0);
  EXPECT_NEAR(RelativeLuminance(kBlue), 0.0722, 1e-4);
  EXPECT_NEAR(RelativeLuminance(kGreen), 0.2159 * 0.7152, 1e-4);
  EXPECT_NEAR(RelativeLuminance(QColor(0x80, 0x80, 0x80)), 0.2159, 1e-4);
  // What the captions had on qt6ct's "darker" button.
  EXPECT_NEAR(ContrastRatio(kBlue, QColor(0x5a, 0x5a, 0x5d)), 1.25, 0.01);
  EXPECT_NEAR(ContrastRatio(kGreen, QColor(0x5a, 0x5a, 0x5d)), 1.34, 0.01);
}

// A colour that reads on the face stays as it is; one that does not is moved in its own hue just
// far enough: darker on a light face (green on Fusion's button colour reaches only 4.47:1), lighter
// on a dark one.
TEST(Contrast, AColourIsMovedInItsHueOnlyWhereItDoesNotReadOnTheFace) {
  EXPECT_EQ(ReadableOn(kGreen, Qt::white, Qt::black), kGreen);
  EXPECT_EQ(ReadableOn(kBlue, QColor(0xef, 0xef, 0xef), Qt::black), kBlue);
  const QColor fusionButton(0xef, 0xef, 0xef);
  EXPECT_LT(ContrastRatio(kGreen, fusionButton), kReadableContrast);
  for (const auto& [wanted, face] :
       {std::pair{kGreen, fusionButton}, std::pair{kBlue, QColor(0xa0, 0xa0, 0xa0)}}) {
    const QColor shown = ReadableOn(wanted, face, Qt::black);
    EXPECT_GE(ContrastRatio(shown, face), kReadableContrast);
    EXPECT_LT(ContrastRatio(shown, face), kReadableContrast + 0.2);  // no darker than needed
    EXPECT_NEAR(shown.hslHueF(), wanted.hslHueF(), 1.0 / 360);
    EXPECT_LT(shown.lightnessF(), wanted.lightnessF());
  }
  // A dark button on which the colour reads well already keeps it too.
  EXPECT_EQ(ReadableOn(QColor(0xff, 0xff, 0x80), Qt::black, Qt::white), QColor(0xff, 0xff, 0x80));
  // A button where no lightness of the hue reaches the contrast gets white, the nearest.
  EXPECT_EQ(ReadableOn(kBlue, QColor(0x80, 0x80, 0x80), Qt::white), QColor(Qt::white));
}

TEST_F(DesktopLook, OnTheLightPaletteTheCaptionsAreExactlyBlueAndGreen) {
  test::PtyPair pty;
  WindowHarness window;
  TBitBtn* button = window->BitBtn1;
  EXPECT_GT(RelativeLuminance(button->palette().color(QPalette::Button)), 0.5);
  EXPECT_EQ(button->shownFontColor(), kBlue);
  EXPECT_EQ(NearestPixelDistance(*button, kBlue), 0);
  Connect(window, pty);
  EXPECT_EQ(button->text(), "Disconnect");
  EXPECT_EQ(button->shownFontColor(), kGreen);
  EXPECT_EQ(NearestPixelDistance(*button, kGreen), 0);
}

TEST_F(DesktopLook, OnDarkPalettesTheCaptionsAreTheSameHuesLightEnoughToRead) {
  for (const DarkPalette& dark : kDarkPalettes) {
    SCOPED_TRACE(dark.name);
    QApplication::setPalette(MakeDark(dark));
    test::PtyPair pty;
    WindowHarness window;
    TBitBtn* button = window->BitBtn1;
    ASSERT_EQ(button->palette().color(QPalette::Button), dark.button);
    const auto expectReadable = [&](const QColor& wanted) {
      SCOPED_TRACE(button->text().toStdString());
      EXPECT_EQ(button->fontColor(), wanted);
      const QColor shown = button->shownFontColor();
      EXPECT_GE(ContrastRatio(shown, dark.button), kReadableContrast);
      // Also on the lighter face the style paints over the button's colour.
      EXPECT_GE(RelativeLuminance(button->lightestFace()), RelativeLuminance(dark.button));
      EXPECT_GE(RelativeLuminance(button->lightestFace()), LightestAtRest(*button));
      if (ContrastRatio(Qt::white, button->lightestFace()) >= kReadableContrast) {
        EXPECT_GE(ContrastRatio(shown, button->lightestFace()), kReadableContrast);
        // Measured on the button as drawn, too.
        EXPECT_GE((RelativeLuminance(shown) + 0.05) / (LightestAtRest(*button) + 0.05),
                  kReadableContrast);
        EXPECT_NEAR(shown.hslHueF(), wanted.hslHueF(), 1.0 / 360);
      } else {
        // A face on which not even white reaches it (qt6ct's "darker" under the mouse): white.
        EXPECT_EQ(shown, QColor(Qt::white));
      }
      EXPECT_GE(shown.lightnessF(), wanted.lightnessF());
      if (shown != QColor(Qt::white)) {
        EXPECT_NEAR(shown.hslSaturationF(), 1.0, 0.02);
      }
      // Drawn in that colour: a caption in the darker colour it was lightened from, blended
      // into the dark button at its edges, would have no pixel this light.
      EXPECT_EQ(NearestPixelDistance(*button, shown), 0);
    };
    expectReadable(kBlue);
    Connect(window, pty);
    expectReadable(kGreen);
  }
}

// The light palette, and one whose face is a light grey with dark text on a dark window: the
// captions read on the lightest face the style paints, in their own hues; on Fusion's light
// palette they are exactly blue and green.
TEST_F(DesktopLook, OnLightFacesTheCaptionsReadOnTheLightestFacePainted) {
  QPalette lightFace(QColor(0xb4, 0xb4, 0xb4));
  lightFace.setColor(QPalette::ButtonText, QColor(0x20, 0x20, 0x20));
  lightFace.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
  lightFace.setColor(QPalette::WindowText, Qt::white);
  for (const std::optional<QPalette>& palette :
       {std::optional<QPalette>(), std::optional<QPalette>(lightFace)}) {
    SCOPED_TRACE(palette ? "light face, dark text" : "light");
    if (palette) QApplication::setPalette(*palette);
    test::PtyPair pty;
    WindowHarness window;
    TBitBtn* button = window->BitBtn1;
    const auto expectReadable = [&](const QColor& wanted) {
      SCOPED_TRACE(button->text().toStdString());
      const QColor shown = button->shownFontColor();
      EXPECT_GE(RelativeLuminance(button->lightestFace()), LightestAtRest(*button));
      EXPECT_GE(ContrastRatio(shown, button->lightestFace()), kReadableContrast);
      EXPECT_NEAR(shown.hslHueF(), wanted.hslHueF(), 1.0 / 360);
      EXPECT_LE(shown.lightnessF(), wanted.lightnessF());
      if (!palette) {
        EXPECT_EQ(shown, wanted);
      }
      // Drawn in that colour, give or take what the larger button that measures it paints on its
      // own face.
      EXPECT_LE(NearestPixelDistance(*button, shown), 2) << shown.name().toStdString();
    };
    expectReadable(kBlue);
    Connect(window, pty);
    expectReadable(kGreen);
  }
}

// --- the window's own style ---

// Where a control shows its text, under the control's own style.
QRect TextRoom(QWidget* control) {
  QStyle* style = control->style();
  if (auto* combo = qobject_cast<QComboBox*>(control)) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.currentText = combo->currentText();
    option.frame = combo->hasFrame();
    QRect room =
        style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    // A line edit keeps a margin of two pixels on either side of its text.
    if (combo->isEditable()) room = combo->lineEdit()->geometry().adjusted(2, 0, -2, 0);
    return room;
  }
  if (auto* box = qobject_cast<QCheckBox*>(control)) {
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    return style->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
  }
  auto* button = qobject_cast<QPushButton*>(control);
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  return style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
}

void ExpectEveryTextFits(WindowHarness& window) {
  struct Text {
    QWidget* control;
    QString text;
  };
  const Text texts[] = {
      {window->mType, QStringLiteral("presentation")},
      {window->sType, QStringLiteral("S_DOOR")},
      {window->ComComboBox2, QStringLiteral("256000")},
      {window->BitBtn1, QStringLiteral("Disconnect")},
      {window->Button2, QStringLiteral("Reset DTR")},
      {window->Button1, QStringLiteral("Send")},
      {window->Button3, QStringLiteral("ClearNode")},
      {window->Button4, QStringLiteral("Clear Gateway")},
      {window->CheckBox1, QStringLiteral("ACK")},
      {window->CheckBox2, QStringLiteral("Auto assign ID")},
  };
  for (const Text& text : texts) {
    SCOPED_TRACE(text.text.toStdString());
    const QRect room = TextRoom(text.control);
    const QFontMetrics metrics = text.control->fontMetrics();
    EXPECT_GE(room.width(), metrics.horizontalAdvance(text.text));
    EXPECT_GE(room.height(), metrics.height());
  }
}

TEST_F(DesktopLook, TheWindowKeepsItsOwnStyleInWhichEveryTextFits) {
  for (const QString& desktopStyle : QStyleFactory::keys()) {
    SCOPED_TRACE(desktopStyle.toStdString());
    QApplication::setStyle(QStyleFactory::create(desktopStyle));
    for (const std::optional<QPalette>& palette :
         {std::optional<QPalette>(), std::optional<QPalette>(MakeDark(kDarkPalettes[0]))}) {
      if (palette) QApplication::setPalette(*palette);
      WindowHarness window;
      EXPECT_EQ(QApplication::style()->name(), "fusion");
      EXPECT_EQ(window->BitBtn1->style()->name(), "fusion");
      ExpectEveryTextFits(window);
    }
  }
}

}  // namespace
}  // namespace nodeterm
