/*
 * Supplies Qt's accessibility layer with an interface for two combo box classes. Installing
 * registers a factory; Qt calls it with a class name and an object, and it answers with a wrapper
 * or null. The wrapper holds no state of its own: each query reads the live widget.
 */
#include "app/accessible_combo_box.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

#include "app/combo_boxes.h"

namespace nodeterm {

namespace {

class AccessibleComboBox : public QAccessibleWidget {
 public:
  explicit AccessibleComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

  // The name as for any control (its accessible name, else its buddy label's text, else its
  // group's caption); the value is the entry shown or typed.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) {
      return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText();
    }
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    // Read from the popup list's visibility at each query, so there is no flag to keep in step
    // with the popup.
    state.expanded = box()->view() && box()->view()->isVisible();
    state.editable = box()->isEditable();
    return state;
  }

  QStringList actionNames() const override {
    return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& actionName) override {
    if (actionName == showMenuAction()) {
      box()->showPopup();
    } else {
      QAccessibleWidget::doAction(actionName);
    }
  }

 private:
  // The cast holds because the constructor accepts nothing but a QComboBox.
  QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* ComboBoxes(const QString& className, QObject* object) {
  const bool ours = className == QLatin1String(TComboBox::staticMetaObject.className()) ||
                    className == QLatin1String(TComComboBox::staticMetaObject.className());
  // Null declines the object, leaving Qt to try other factories or the names of its base classes.
  if (!ours || !object || !object->isWidgetType()) return nullptr;
  return new AccessibleComboBox(static_cast<QComboBox*>(object));
}

}  // namespace

void InstallAccessibleComboBoxes() {
  // The lambda runs only as this static's initialiser, so later calls skip the registration.
  static const bool installed = [] {
    QAccessible::installFactory(ComboBoxes);
    return true;
  }();
  (void)installed;
}

}  // namespace nodeterm
