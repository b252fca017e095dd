// The main window of nodeterm, Form1 of class TForm1: every control of the tool, the wiring of
// their events to the handlers, the packet composer and the program's start and end.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "app/error_display.h"
#include "app/locale_date_time.h"
#include "app/node_file_place.h"
#include "nodes/node_id.h"
#include "nodes/node_tree.h"
#include "protocol/error_log.h"
#include "protocol/gateway_line.h"
#include "receive/gateway_log.h"
#include "receive/packet_handler.h"
#include "receive/receive_path.h"

class QCheckBox;
class QGroupBox;
class QPushButton;
class QTimer;
class QTreeView;

namespace nodeterm {

class GatewayLogModel;
class NodeTreeModel;
class TBitBtn;
class TComboBox;
class TComComboBox;
class TComPort;
class TErrorMemo;
class TLabel;
class TLabeledEdit;
class TSpinEdit;
class TTimer;
class TValueListEditor;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // node.dat is read from and written to the directory `nodeFileDirectory` (bytes); when it is
  // empty, to the place FindNodeFilePlace chooses.
  explicit TForm1(const std::string& nodeFileDirectory = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // The controls, in the form's order. The window owns them.
  QGroupBox* GroupBox1;
  TComPort* ComPort1;
  TComComboBox* ComComboBox1;
  TComComboBox* ComComboBox2;
  QPushButton* Button2;
  TBitBtn* BitBtn1;
  QGroupBox* GroupBox2;
  TLabeledEdit* LabeledEdit1;
  TSpinEdit* nID;
  TSpinEdit* sID;
  QCheckBox* CheckBox1;
  TComboBox* mType;
  TComboBox* sType;
  TLabel* Label1;
  TLabel* Label2;
  TLabel* Label3;
  TLabel* Label4;
  QPushButton* Button1;
  TLabel* Label5;
  TLabel* Label6;
  TValueListEditor* ValueListEditor1;
  QTreeView* TreeView1;
  TErrorMemo* ErrorMemo;
  QPushButton* Button3;
  QPushButton* Button4;
  QCheckBox* CheckBox2;
  TTimer* Timer1;

  // Event handlers, each taking the object that raised the event.
  void FormShow(QObject* Sender);
  void FormClose(QObject* Sender);
  void BitBtn1Click(QObject* Sender);
  void ComComboBox1Change(QObject* Sender);
  void ComComboBox2Change(QObject* Sender);
  void Button2Click(QObject* Sender);
  void nIDChange(QObject* Sender);
  void sIDChange(QObject* Sender);
  void mTypeChange(QObject* Sender);
  void CheckBox1Click(QObject* Sender);
  void sTypeChange(QObject* Sender);
  void LabeledEdit1Change(QObject* Sender);
  void Button1Click(QObject* Sender);
  void ComPort1RxChar(QObject* Sender, int Count);
  void ValueListEditor1DblClick(QObject* Sender);
  void Button4Click(QObject* Sender);
  void Button3Click(QObject* Sender);
  void Timer1Timer(QObject* Sender);

  // Rebuilds Label6 from the six send inputs.
  void GeneratePacket();
  // Reads one received line: accepted messages go to the node tree (and for node 255 to the id
  // assignment, as "Auto assign ID" says), rejected ones to the error log. PacketHandler does it.
  void ParsePacket(std::string_view line);

  // The core state the controls show.
  NodeTree& nodeTree() { return tree_; }
  GatewayLog& gatewayLog() { return gatewayLog_; }
  ErrorLog& errorLog() { return errorLog_; }
  const TGatewayMessage& lastMessage() const { return packets_->lastMessage(); }
  const std::string& PendingReply() const { return assignment_->PendingReply(); }
  const ReceivePath& receivePath() const { return *receivePath_; }
  std::string nodeFilePath() const;
  // Saves the tree to node.dat as FormClose does, the port aside; throws NodeFileError.
  void saveNodeTree();

  ErrorDisplay& errorDisplay() { return errors_; }
  // The "Reset DTR" pulse: DTR is on while this single-shot timer runs (kResetPulse long).
  QTimer& resetPulse() { return *resetPulse_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void createControls();
  void placeControls();
  void setUpAccess();
  void setUpViews();
  void setInitialState();
  void setTabOrder();
  void wireEvents();
  void fillSubTypes(int messageTypePosition);
  void showConnectState(bool open);
  void endResetPulse();
  void closePort();
  // Throws when node.dat has no place (the program's folder cannot be found).
  void requireNodeFilePlace() const;

  // Runs a handler through the error display; gives whether it ran to its end.
  template <class Handler>
  bool guarded(Handler&& handler) {
    return errors_.run(std::forward<Handler>(handler));
  }

  // node.dat's place, or why there is none.
  NodeFilePlace nodeFilePlace_;
  ErrorDisplay errors_;
  LocaleDateTime clock_;
  NodeTree tree_;
  GatewayLog gatewayLog_;
  ErrorLog errorLog_;
  std::unique_ptr<ReceivePath> receivePath_;
  std::unique_ptr<NodeIdAssignment> assignment_;
  std::unique_ptr<PacketHandler> packets_;
  GatewayLogModel* gatewayLogModel_ = nullptr;
  NodeTreeModel* nodeTreeModel_ = nullptr;
  QTimer* resetPulse_ = nullptr;
  bool shown_ = false;
  bool keepNodeFile_ = false;  // node.dat was loaded only in part: the next save backs it up
};

}  // namespace nodeterm
