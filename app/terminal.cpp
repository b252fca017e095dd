#include "app/terminal.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QScopeGuard>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstring>
#include <utility>

#include "app/accessible_combo_box.h"
#include "app/combo_boxes.h"
#include "app/error_memo.h"
#include "app/fitting_columns.h"
#include "app/frame_on_top.h"
#include "app/group_box.h"
#include "app/labels_and_buttons.h"
#include "app/node_tree_model.h"
#include "app/receive_pace.h"
#include "app/spin_edit.h"
#include "app/text.h"
#include "app/timer.h"
#include "app/tree_view.h"
#include "app/value_list_editor.h"
#include "link/com_port.h"
#include "link/port_list.h"
#include "nodes/node_file.h"
#include "protocol/catalogue.h"
#include "protocol/gateway_numbers.h"
#include "protocol/packet_composer.h"

namespace nodeterm {

namespace {

constexpr QPoint kWindowPosition(502, 149);
constexpr QSize kClientSize(856, 485);
constexpr int kFontPixels = 11;        // "MS Sans Serif" 8 pt at 96 dots per inch
constexpr int kTreeIndent = 19;        // pixels per level
constexpr int kPayloadMaxLength = 25;  // characters
constexpr int kStartBaudIndex = 10;    // "38400"
constexpr const char* kStartPort = "COM1";

const QColor kConnectColour(0, 0, 255);     // "Connect": blue
const QColor kDisconnectColour(0, 128, 0);  // "Disconnect": green
const QString kConnectCaption = QStringLiteral("Connect");
const QString kDisconnectCaption = QStringLiteral("Disconnect");

// "MS Sans Serif" is a Windows font. Where it is missing, a family with Arial's metrics stands in
// (so texts fit the window's places as they were drawn for it), else the system's sans-serif.
QFont WindowFont() {
  QFont::insertSubstitutions(
      QStringLiteral("MS Sans Serif"),
      {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial")});
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(kFontPixels);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QStringList ToStringList(const std::vector<std::string>& texts) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(texts.size()));
  for (const std::string& text : texts) list.append(FromLatin1(text));
  return list;
}

QStringList BaudEntries() {
  QStringList list;
  for (const BaudEntry& entry : BaudTable()) list.append(QString::fromLatin1(entry.text));
  return list;
}

// A check box's caption is not cut where the fallback font runs wider than the original one, as
// far as the room up to its right-hand neighbour (or its parent's edge) allows: controls never
// overlap.
void WidenToText(QCheckBox* box) {
  const QWidget* parent = box->parentWidget();
  int room = parent->width() - box->x();
  for (const QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const bool sameRow =
        sibling->y() < box->y() + box->height() && box->y() < sibling->y() + sibling->height();
    if (sibling != box && sameRow && sibling->x() > box->x()) {
      room = std::min(room, sibling->x() - box->x());
    }
  }
  box->resize(std::max(box->width(), std::min(box->sizeHint().width(), room)), box->height());
}

// The views hear of one receive event's lines at its end, also when an error ends it: a burst
// of lines then costs them one update instead of one per line.
class HeldViewUpdates {
 public:
  HeldViewUpdates(GatewayLogModel& log, NodeTreeModel& tree) : log_(log), tree_(tree) {
    log_.beginBatch();
    tree_.holdTextChanges();
  }
  ~HeldViewUpdates() {
    tree_.releaseTextChanges();
    log_.endBatch();
  }
  HeldViewUpdates(const HeldViewUpdates&) = delete;
  HeldViewUpdates& operator=(const HeldViewUpdates&) = delete;

 private:
  GatewayLogModel& log_;
  NodeTreeModel& tree_;
};

}  // namespace

TForm1::TForm1(const std::string& nodeFileDirectory, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      nodeFilePlace_(nodeFileDirectory.empty() ? FindNodeFilePlace()
                                               : NodeFilePlace{nodeFileDirectory, true, {}}),
      errors_(this) {
  // The controls' places are fixed pixels, drawn for a compact style; a desktop's own style, with
  // wider frames and margins, would cut their texts. The tool keeps Qt's Fusion (the desktop's
  // palette still applies), set before the controls take their focus policies from the style.
  if (QApplication::style()->name() != QLatin1String("fusion")) {
    QApplication::setStyle(QStringLiteral("Fusion"));
  }
  setWindowTitle(QStringLiteral("Form1"));
  setWindowIcon(QIcon(QStringLiteral(":/nodeterm.svg")));  // also the error boxes' icon
  setFont(WindowFont());
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);
  setFixedSize(kClientSize);
  move(kWindowPosition);

  createControls();
  placeControls();
  setUpAccess();
  setUpViews();
  setInitialState();
  setTabOrder();
  wireEvents();
}

TForm1::~TForm1() {
  // The views and their models go before the core objects they follow.
  delete TreeView1;
  delete ValueListEditor1;
  ComPort1->setOnRxChar(nullptr);
  try {
    closePort();
  } catch (...) {
    // The window is going away; nothing is left to show the error in.
  }
  errorLog_.onAppend = nullptr;
}

std::string TForm1::nodeFilePath() const {
  return nodeFilePlace_.directory.empty() ? std::string() : NodeFilePath(nodeFilePlace_.directory);
}

void TForm1::requireNodeFilePlace() const {
  if (!nodeFilePlace_.error.empty()) throw NodeFileError(nodeFilePlace_.error);
}

// The controls in the form's order, each with its parent and shown text.
void TForm1::createControls() {
  GroupBox1 = new TGroupBox(QStringLiteral("COM port setting"), this);
  ComPort1 = new TComPort(this);
  ComComboBox1 = new TComComboBox(GroupBox1);
  ComComboBox2 = new TComComboBox(GroupBox1);
  Button2 = new QPushButton(QStringLiteral("Reset DTR"), GroupBox1);
  BitBtn1 = new TBitBtn(kConnectCaption, GroupBox1);
  GroupBox2 = new TGroupBox(QStringLiteral("Send Packet"), this);
  LabeledEdit1 = new TLabeledEdit(QStringLiteral("payload"), GroupBox2);
  nID = new TSpinEdit(kMinId, kMaxId, GroupBox2);
  sID = new TSpinEdit(kMinId, kMaxId, GroupBox2);
  CheckBox1 = new QCheckBox(QStringLiteral("ACK"), GroupBox2);
  mType = new TComboBox(GroupBox2);
  sType = new TComboBox(GroupBox2);
  Label1 = new TLabel(QStringLiteral("nID"), GroupBox2);
  Label2 = new TLabel(QStringLiteral("sID"), GroupBox2);
  Label3 = new TLabel(QStringLiteral("message-type"), GroupBox2);
  Label4 = new TLabel(QStringLiteral("sub-type"), GroupBox2);
  Button1 = new QPushButton(QStringLiteral("Send"), GroupBox2);
  Label5 = new TLabel(QStringLiteral("Packet:"), GroupBox2);
  Label6 = new TLabel(QStringLiteral("0;0;0;0;0;0"), GroupBox2);
  ValueListEditor1 = new TValueListEditor(this);
  TreeView1 = new TTreeView(this);
  ErrorMemo = new TErrorMemo(this);
  Button3 = new QPushButton(QStringLiteral("ClearNode"), this);
  Button4 = new QPushButton(QStringLiteral("Clear Gateway"), this);
  CheckBox2 = new QCheckBox(QStringLiteral("Auto assign ID"), this);
  Timer1 = new TTimer(this);
  resetPulse_ = new QTimer(this);
  resetPulse_->setSingleShot(true);
  resetPulse_->setTimerType(Qt::PreciseTimer);  // DTR stays on for at least the whole pulse
  resetPulse_->setInterval(kResetPulse);
}

// Form name, place in the parent at 96 dots per inch and hint of every control.
void TForm1::placeControls() {
  struct Row {
    QObject* control;
    const char* name;
    QRect place;
    const char* hint;
  };
  const Row table[] = {
      {GroupBox1, "GroupBox1", {8, 8, 577, 65}, ""},
      {ComPort1, "ComPort1", {}, ""},
      {ComComboBox1, "ComComboBox1", {8, 24, 81, 21}, ""},
      {ComComboBox2, "ComComboBox2", {96, 24, 81, 21}, ""},
      {Button2, "Button2", {272, 24, 75, 25}, ""},
      {BitBtn1, "BitBtn1", {184, 24, 75, 25}, ""},
      {GroupBox2, "GroupBox2", {8, 80, 577, 89}, ""},
      {LabeledEdit1, "LabeledEdit1", {376, 32, 137, 21}, "Payload"},
      {nID, "nID", {8, 32, 41, 22}, "Node ID"},
      {sID, "sID", {56, 32, 41, 22}, "Sensor/Child ID"},
      {CheckBox1, "CheckBox1", {200, 32, 41, 17}, "Enable/Disable ACK"},
      {mType, "mType", {104, 32, 89, 21}, "messsage Type"},
      {sType, "sType", {248, 32, 121, 21}, "Sub Type"},
      {Label1, "Label1", {8, 16, 17, 13}, ""},
      {Label2, "Label2", {56, 16, 16, 13}, ""},
      {Label3, "Label3", {104, 16, 65, 13}, ""},
      {Label4, "Label4", {248, 16, 40, 13}, ""},
      {Button1, "Button1", {520, 32, 41, 25}, ""},
      {Label5, "Label5", {8, 64, 37, 13}, ""},
      {Label6, "Label6", {56, 64, 51, 13}, ""},
      {ValueListEditor1, "ValueListEditor1", {8, 176, 577, 300}, ""},
      {TreeView1, "TreeView1", {592, 16, 257, 425}, ""},
      {ErrorMemo, "ErrorMemo", {504, 32, 57, 25}, ""},
      {Button3, "Button3", {776, 448, 75, 25}, ""},
      {Button4, "Button4", {592, 448, 81, 25}, ""},
      {CheckBox2, "CheckBox2", {680, 448, 89, 17}, ""},
      {Timer1, "Timer1", {}, ""},
  };
  setObjectName(QStringLiteral("Form1"));
  for (const Row& row : table) {
    row.control->setObjectName(QString::fromLatin1(row.name));
    if (auto* widget = qobject_cast<QWidget*>(row.control)) {
      widget->setGeometry(row.place);
      widget->setToolTip(QString::fromLatin1(row.hint));
    }
  }
  LabeledEdit1->placeLabel();
  for (TLabel* label : {Label1, Label2, Label3, Label4, Label5, Label6}) label->fitWidth();
  for (QCheckBox* box : {CheckBox1, CheckBox2}) WidenToText(box);
}

// Keyboard and screen readers: Return presses a focused button, and every control has a name,
// from its caption label (its buddy), its own text or a name of its own. Nothing shown changes.
void TForm1::setUpAccess() {
  for (QPushButton* button : findChildren<QPushButton*>()) PressWithReturn(button);
  InstallAccessibleComboBoxes();
  Label1->setBuddy(nID);
  Label2->setBuddy(sID);
  Label3->setBuddy(mType);
  Label4->setBuddy(sType);
  LabeledEdit1->EditLabel()->setBuddy(LabeledEdit1);
  ComComboBox1->setAccessibleName(QStringLiteral("Port"));
  ComComboBox2->setAccessibleName(QStringLiteral("Baud rate"));
  ValueListEditor1->setAccessibleName(QStringLiteral("Gateway log"));
  TreeView1->setAccessibleName(QStringLiteral("Node tree"));
  ErrorMemo->setAccessibleName(QStringLiteral("Error log"));
}

void TForm1::setUpViews() {
  gatewayLogModel_ = new GatewayLogModel(gatewayLog_, ValueListEditor1);
  ValueListEditor1->setModel(gatewayLogModel_);
  ValueListEditor1->setColumnWidth(0, TValueListEditor::kKeyColumnWidth);
  ValueListEditor1->setColumnWidth(1, TValueListEditor::kValueColumnWidth);
  FitLastColumn(*ValueListEditor1, TValueListEditor::kValueColumnWidth);
  KeepFrameOnTop(*ValueListEditor1);
  nodeTreeModel_ = new NodeTreeModel(tree_, TreeView1);
  TreeView1->setModel(nodeTreeModel_);
  TreeView1->setHeaderHidden(true);
  TreeView1->setIndentation(kTreeIndent);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeView1->setUniformRowHeights(true);
  ErrorMemo->hide();
  new ReceivePace(*this, *ComPort1);  // owned by the window
}

void TForm1::setInitialState() {
  nID->setText(QStringLiteral("0"));
  sID->setText(QStringLiteral("0"));
  mType->addItems(ToStringList(MessageTypeNames()));
  mType->setCurrentIndex(kPresentation);
  LabeledEdit1->setText(QStringLiteral("0"));
  LabeledEdit1->setMaxLength(kPayloadMaxLength);
  showConnectState(false);

  ComComboBox1->addPortEntries(ListSerialPorts());
  ComComboBox1->setCurrentIndex(
      ComComboBox1->findText(QString::fromLatin1(kStartPort), Qt::MatchFixedString));
  // The entry shown is the port that opens (a /dev/com1 link where "COM1" would be ttyS0).
  if (ComComboBox1->currentIndex() >= 0)
    ComPort1->setPort(ComComboBox1->portName(ComComboBox1->currentIndex()));
  ComComboBox2->addItems(BaudEntries());
  ComComboBox2->setCurrentIndex(kStartBaudIndex);

  receivePath_ = std::make_unique<ReceivePath>(
      gatewayLog_, clock_, [this](std::string_view line) { ParsePacket(line); });
  assignment_ = std::make_unique<NodeIdAssignment>(
      tree_, *Timer1, [this](const std::string& text) { ComPort1->sendText(text); });
  packets_ = std::make_unique<PacketHandler>(tree_, *assignment_, errorLog_, clock_,
                                             [this] { return CheckBox2->isChecked(); });
  errorLog_.onAppend = [this](const std::string& entry) {
    ErrorMemo->appendLine(FromMixedBytes(entry));
  };
}

// The keyboard focus visits the port settings, the send panel, then the log, the tree and the
// buttons under it.
void TForm1::setTabOrder() {
  const QWidget* order[] = {
      ComComboBox1, ComComboBox2, Button2, BitBtn1, LabeledEdit1, nID,
      sID,          CheckBox1,    mType,   sType,   Button1,      ValueListEditor1,
      TreeView1,    ErrorMemo,    Button3, Button4, CheckBox2};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    QWidget::setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
  }
  ComComboBox1->setFocus();
}

void TForm1::wireEvents() {
  const auto on = [this](auto* source, auto signal, void (TForm1::*handler)(QObject*)) {
    connect(source, signal, this,
            [this, source, handler] { guarded([&] { (this->*handler)(source); }); });
  };
  on(ComComboBox1, &TComComboBox::changed, &TForm1::ComComboBox1Change);
  on(ComComboBox2, &TComComboBox::changed, &TForm1::ComComboBox2Change);
  on(BitBtn1, &QPushButton::clicked, &TForm1::BitBtn1Click);
  on(Button2, &QPushButton::clicked, &TForm1::Button2Click);
  on(nID, &QLineEdit::textChanged, &TForm1::nIDChange);
  on(sID, &QLineEdit::textChanged, &TForm1::sIDChange);
  on(mType, &TComboBox::changed, &TForm1::mTypeChange);
  on(CheckBox1, &QCheckBox::clicked, &TForm1::CheckBox1Click);
  on(sType, &TComboBox::changed, &TForm1::sTypeChange);
  on(LabeledEdit1, &QLineEdit::textChanged, &TForm1::LabeledEdit1Change);
  on(Button1, &QPushButton::clicked, &TForm1::Button1Click);
  on(ValueListEditor1, &TValueListEditor::dblClick, &TForm1::ValueListEditor1DblClick);
  on(Button4, &QPushButton::clicked, &TForm1::Button4Click);
  on(Button3, &QPushButton::clicked, &TForm1::Button3Click);
  on(Timer1, &QTimer::timeout, &TForm1::Timer1Timer);
  connect(resetPulse_, &QTimer::timeout, this,
          [this] { guarded([this] { ComPort1->setControlDTR(TDTRFlowControl::dtrDisable); }); });
  // Errors of the receive event are the port's to handle: it stops watching.
  ComPort1->setOnRxChar([this](TComPort& sender, int count) { ComPort1RxChar(&sender, count); });
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  guarded([this] { FormShow(this); });
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (guarded([this] { FormClose(this); })) {
    Timer1->stop();  // the window goes, and a reply not yet sent goes with it
    event->accept();
  } else {
    event->ignore();
  }
}

void TForm1::fillSubTypes(int messageTypePosition) {
  const QStringList entries = ToStringList(SubTypeList(messageTypePosition));
  sType->refill(entries.front(), entries);
}

void TForm1::showConnectState(bool open) {
  BitBtn1->setText(open ? kDisconnectCaption : kConnectCaption);
  BitBtn1->setFontColor(open ? kDisconnectColour : kConnectColour);
}

// A "Reset DTR" pulse under way ends at once, with DTR off.
void TForm1::endResetPulse() {
  if (!resetPulse_->isActive()) return;
  resetPulse_->stop();
  ComPort1->setControlDTR(TDTRFlowControl::dtrDisable);
}

// Every close of the port ends a pulse under way first, while the device is still open: neither
// the line nor the next open is left with DTR on.
void TForm1::closePort() {
  try {
    endResetPulse();
  } catch (const EComPort&) {
    // The setting is stored for the next open all the same, and the device is closed next: a
    // refusal here must not keep the port open.
  }
  ComPort1->setConnected(false);
}

// --- window life cycle ---

void TForm1::FormShow(QObject*) {
  fillSubTypes(kPresentation);
  requireNodeFilePlace();
  const std::string path = nodeFilePath();
  struct stat file {};  // by its bytes: a folder name need not be valid in any encoding
  if (::stat(path.c_str(), &file) == 0 && !S_ISDIR(file.st_mode)) {
    // A load that throws (a level error, a file that cannot be read) has not used the whole
    // file, nor has one that gives Part: the first save then keeps the file as it was.
    keepNodeFile_ = true;
    keepNodeFile_ = LoadNodeFile(tree_, path) == NodeFileUse::Part;
  }
}

void TForm1::FormClose(QObject*) {
  closePort();
  saveNodeTree();
}

void TForm1::saveNodeTree() {
  requireNodeFilePlace();
  const std::string path = nodeFilePath();
  // The user's data directory is made at the first save that needs it; a failure is reported
  // as the failed save it causes.
  if (!nodeFilePlace_.besideExecutable) {
    if (const int error = CreateDirectories(nodeFilePlace_.directory)) {
      throw NodeFileError("Cannot create file \"" + path + "\". " + std::strerror(error));
    }
  }
  SaveNodeFile(tree_, path, keepNodeFile_ ? OldNodeFile::KeepAsBackup : OldNodeFile::Replace);
  keepNodeFile_ = false;
}

// --- serial link ---

void TForm1::BitBtn1Click(QObject*) {
  receivePath_->clearRxLine();
  if (BitBtn1->text() == kConnectCaption) {
    ComPort1->setConnected(true);
    ComPort1->setControlDTR(TDTRFlowControl::dtrDisable);
    BitBtn1->setText(kDisconnectCaption);
    BitBtn1->setFontColor(kDisconnectColour);
  } else {
    BitBtn1->setText(kConnectCaption);
    closePort();
    BitBtn1->setFontColor(kConnectColour);
  }
}

void TForm1::ComComboBox1Change(QObject*) {
  if (ComPort1->connected()) {
    closePort();
    showConnectState(false);
  }
  ComPort1->setPort(ComComboBox1->portName(ComComboBox1->currentIndex()));
}

void TForm1::ComComboBox2Change(QObject*) {
  ComPort1->beginSetup();
  ComPort1->setBaudRate(static_cast<TBaudRate>(ComComboBox2->currentIndex()));
  ComPort1->endSetup();
}

// DTR on now, off again when the pulse timer runs out: the window goes on meanwhile. A click
// during a pulse changes nothing; the pulse under way ends at its own time.
void TForm1::Button2Click(QObject*) {
  if (!ComPort1->connected() || resetPulse_->isActive()) return;
  // Started once DTR is on, and also when switching it on fails: DTR goes off again in any case.
  const auto startPulse = qScopeGuard([this] { resetPulse_->start(); });
  ComPort1->setControlDTR(TDTRFlowControl::dtrEnable);
}

// --- packet composer ---

void TForm1::GeneratePacket() {
  Label6->setText(FromLatin1(ComposePacket(nID->Value(), sID->Value(), mType->currentIndex(),
                                           CheckBox1->isChecked(), sType->currentIndex(),
                                           ToLatin1(LabeledEdit1->text()))));
}

void TForm1::nIDChange(QObject*) {
  if (IdTextRecomposes(ToLatin1(nID->text()), nID->MinValue(), nID->MaxValue())) {
    GeneratePacket();
  }
}

void TForm1::sIDChange(QObject*) {
  if (IdTextRecomposes(ToLatin1(sID->text()), sID->MinValue(), sID->MaxValue())) {
    GeneratePacket();
  }
}

void TForm1::mTypeChange(QObject*) {
  fillSubTypes(mType->currentIndex());
  GeneratePacket();
}

void TForm1::CheckBox1Click(QObject*) {
  GeneratePacket();
}

void TForm1::sTypeChange(QObject*) {
  GeneratePacket();
}

void TForm1::LabeledEdit1Change(QObject*) {
  if (LabeledEdit1->text().isEmpty()) {
    LabeledEdit1->setText(QStringLiteral("0"));
  } else {
    GeneratePacket();
  }
}

void TForm1::Button1Click(QObject*) {
  ComPort1->sendText(ToLatin1(Label6->text()) + '\n');
}

// --- receive path, gateway log, node tree ---

void TForm1::ComPort1RxChar(QObject*, int Count) {
  const HeldViewUpdates held(*gatewayLogModel_, *nodeTreeModel_);
  receivePath_->receive(
      Count, [this](char* buffer, int count) { return ComPort1->receiveBytes(buffer, count); });
}

void TForm1::ParsePacket(std::string_view line) {
  packets_->ParsePacket(line);
}

void TForm1::ValueListEditor1DblClick(QObject*) {
  gatewayLog_.clear();
}

void TForm1::Button4Click(QObject*) {
  gatewayLog_.clear();
}

void TForm1::Button3Click(QObject*) {
  tree_.clear();
}

void TForm1::Timer1Timer(QObject*) {
  assignment_->Timer1Timer();
}

}  // namespace nodeterm
