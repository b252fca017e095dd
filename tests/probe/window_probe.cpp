// Preloaded into the unchanged nodeterm binary by the tests that run the real program
// (LD_PRELOAD), to watch it and press its buttons from inside, since the offscreen platform has no
// display for a tool to drive. It prints one line on standard output for each of these:
//   "shown rows=N connected=C"  the window is shown; N top-level tree items; C 1 when the port
//                               given in NODETERM_PROBE_PORT was chosen and "Connect" opened it
//   "rows N"                    the tree's top-level item count changed to N
//   "box CAPTION<TAB>TEXT"      an error box opened; the probe presses its OK button, unless
//                               NODETERM_PROBE_BOXES is "keep"
// When NODETERM_PROBE_CLOSE_AT_ROWS is N, the probe closes the window, as its close button would,
// once the tree has N top-level items.
// The program itself has no command line and no setting for this, and needs none.
#include <QAbstractItemModel>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

void Say(const QString& line) {
  std::printf("%s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
}

int TreeRows(const QWidget& window) {
  const auto* tree = window.findChild<QTreeView*>(QStringLiteral("TreeView1"));
  return tree && tree->model() ? tree->model()->rowCount() : -1;
}

bool ConnectTo(QWidget& window, const char* port) {
  auto* ports = window.findChild<QComboBox*>(QStringLiteral("ComComboBox1"));
  auto* button = window.findChild<QPushButton*>(QStringLiteral("BitBtn1"));
  if (!ports || !button) return false;
  ports->addItem(QString::fromLocal8Bit(port));
  ports->setCurrentIndex(ports->count() - 1);
  emit ports->activated(ports->currentIndex());  // as a user's choice: the change event runs
  button->click();
  return button->text() == QStringLiteral("Disconnect");
}

class Probe : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    if (auto* box = qobject_cast<QMessageBox*>(watched)) {
      Say(QStringLiteral("box ") + box->windowTitle() + u'\t' + box->text());
      if (qgetenv("NODETERM_PROBE_BOXES") != "keep") {
        QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
      }
    } else if (auto* window = qobject_cast<QWidget*>(watched);
               window && !window_ && window->objectName() == QStringLiteral("Form1")) {
      window_ = window;
      QTimer::singleShot(0, this, [this] { shown(); });
    }
    return false;
  }

 private:
  void shown() {
    const char* port = std::getenv("NODETERM_PROBE_PORT");
    const bool connected = port && *port && ConnectTo(*window_, port);
    rows_ = TreeRows(*window_);
    Say(QStringLiteral("shown rows=%1 connected=%2").arg(rows_).arg(connected ? 1 : 0));
    const QByteArray closeAt = qgetenv("NODETERM_PROBE_CLOSE_AT_ROWS");
    closeAtRows_ = closeAt.isEmpty() ? -1 : closeAt.toInt();
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] {
      if (!window_) return;
      const int rows = TreeRows(*window_);
      if (rows != rows_) Say(QStringLiteral("rows %1").arg(rows_ = rows));
      if (rows == closeAtRows_) {
        closeAtRows_ = -1;
        QTimer::singleShot(0, window_, [this] { window_->close(); });  // may open a box
      }
    });
    timer->start(10);
  }

  QPointer<QWidget> window_;
  int rows_ = -1;
  int closeAtRows_ = -1;
};

void InstallProbe() {
  QCoreApplication::instance()->installEventFilter(new Probe(QCoreApplication::instance()));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
