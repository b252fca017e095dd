// The window put on a pseudo-terminal the way a user does it: the terminal's path offered in the
// port selector (the system does not list pseudo-terminals), picked with the arrow keys, and the
// connect button clicked.
#pragma once

#include <QComboBox>
#include <QString>
#include <QTest>
#include <string>

#include "app/combo_boxes.h"
#include "app/labels_and_buttons.h"
#include "app/terminal.h"
#include "link/com_port.h"

namespace nodeterm::testing {

// Moves a drop-down to entry `index` with the arrow keys, as a user would.
inline void PickWithKeys(QComboBox* box, int index) {
  box->setFocus();
  while (box->currentIndex() != index) {
    QTest::keyClick(box, box->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
  }
}

// Chooses `path` in the port selector, adding it when it is not listed yet. An entry that is shown
// already (the first one added to an empty list is) is picked again from the open list, which
// raises the change all the same.
inline void ChoosePort(TForm1& form, const std::string& path) {
  QComboBox* box = form.ComComboBox1;
  const QString name = QString::fromStdString(path);
  int index = box->findText(name);
  if (index < 0) {
    box->addItem(name);
    index = box->count() - 1;
  }
  PickWithKeys(box, index);
  if (form.ComPort1->port() != path) emit box->activated(index);
}

inline void ClickConnectButton(TForm1& form) {
  QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
}

}  // namespace nodeterm::testing
