// A setup page against simulated devices on loopback: the simulator and the
// host link (support/sim_fixture.h), the registry filled as a scan would
// fill it, and the page activated as the main window activates it.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "console/control_ids.h"
#include "console/setup_page_address_field.h"
#include "console/setup_page_base.h"
#include "discovery/device_registry.h"
#include "link/frame_codec.h"
#include "support/sim_fixture.h"

namespace zentrel::test {

// Puts every simulated device into the registry, as a discovery scan does.
inline void RegisterDevices(sim::Simulator& sim) {
  for (int i = 0; i < sim.DeviceCount(); ++i) {
    uint8_t bytes[kDeviceInfoSize];
    DeviceInfoToReply(sim.State(i).record, bytes);
    CommandSet reply{255, bytes, kDeviceInfoSize, 0};
    DeviceInfoAdd(&reply);
  }
  DeviceInfoSortAll();
}

inline bool IsMonitorPoll(uint32_t code) { return code == 13 || code == 15 || code == 17; }

// The requests a device received, without the status monitor's LAN, lock
// and HDCP polls (which no page operation sends).
inline std::vector<sim::ReceivedRequest> PageRequests(const sim::Simulator& sim, int index) {
  std::vector<sim::ReceivedRequest> requests = sim.Requests(index);
  requests.erase(
      std::remove_if(requests.begin(), requests.end(),
                     [](const sim::ReceivedRequest& r) { return IsMonitorPoll(r.code); }),
      requests.end());
  return requests;
}

inline QList<uint32_t> Codes(const std::vector<sim::ReceivedRequest>& requests) {
  QList<uint32_t> codes;
  for (const auto& request : requests) codes << request.code;
  return codes;
}

inline QByteArray Bytes(const std::vector<uint8_t>& payload) {
  return QByteArray(reinterpret_cast<const char*>(payload.data()),
                    static_cast<qsizetype>(payload.size()));
}

inline int CountCode(const sim::Simulator& sim, int index, uint32_t code) {
  const auto requests = sim.Requests(index);
  return static_cast<int>(
      std::count_if(requests.begin(), requests.end(),
                    [code](const sim::ReceivedRequest& r) { return r.code == code; }));
}

template <class Page>
class PageBench {
 public:
  PageBench() = default;
  PageBench(const PageBench&) = delete;
  PageBench& operator=(const PageBench&) = delete;
  // As the main window ends: the page stops its workers, the link closes so
  // that reads in flight return at once, then the page goes.
  ~PageBench() {
    if (page_) page_->Shutdown();
    loopback_.Stop();
    page_.reset();
  }

  bool Start(const LoopbackOptions& options = {}) {
    std::string error;
    if (!loopback_.Start(options, &error)) {
      qWarning("loopback: %s", error.c_str());
      return false;
    }
    RegisterDevices(loopback_.Sim());
    page_ = std::make_unique<Page>();
    page_->OnSetActive();
    return true;
  }

  Page& page() { return *page_; }
  sim::Simulator& sim() { return loopback_.Sim(); }
  Loopback& loopback() { return loopback_; }

  template <class T>
  T* Control(int id) {
    T* control = FindControl<T>(page_.get(), id);
    if (control == nullptr) qWarning("control %d missing", id);
    return control;
  }
  QString Text(int id) {
    if (auto* label = FindControl<QLabel>(page_.get(), id)) return label->text();
    if (auto* edit = FindControl<QLineEdit>(page_.get(), id)) return edit->text();
    if (auto* list = FindControl<QComboBox>(page_.get(), id)) return list->currentText();
    if (auto* button = FindControl<QAbstractButton>(page_.get(), id)) return button->text();
    if (auto* field = FindControl<AddressField>(page_.get(), id)) return field->Text();
    qWarning("control %d missing", id);
    return {};
  }
  bool Enabled(int id) { return Control<QWidget>(id)->isEnabled(); }

  QComboBox* Selector() { return Control<QComboBox>(page_->Profile().selector); }
  // Picks a selector item as the operator does, and returns once the page
  // has read and shown the device (its work runs off the GUI thread).
  void Pick(int item) {
    PickNoWait(item);
    WaitIdle();
  }
  // The same, returning at once.
  void PickNoWait(int item) {
    QComboBox* selector = Selector();
    selector->setCurrentIndex(item);
    emit selector->activated(item);
  }
  // Clicks a button; when that starts page work (Update), waits for its end.
  void Click(int buttonId) {
    Control<QAbstractButton>(buttonId)->click();
    WaitIdle();
  }
  // Waits, at most a minute, until no page work runs.
  bool WaitIdle() {
    return QTest::qWaitFor([this] { return !page_->Busy(); }, 60000);
  }

  // What the Factory Reset question showed.
  struct Question {
    bool shown = false;
    QString text;
    bool noIsDefault = false;
  };
  // Clicks Factory Reset and answers its question with Yes or No.
  Question ClickFactoryReset(bool yes) {
    Question question;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || question.shown) return;
      poll.stop();
      question.shown = true;
      question.text = box->text();
      question.noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
      box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    poll.start();
    QTimer::singleShot(10000, &poll, &QTimer::stop);
    Click(page_->Profile().factoryResetButton);
    return question;
  }

  bool ActionButtonsEnabled(bool enabled) {
    const SetupPageProfile& p = page_->Profile();
    for (int id : {p.updateButton, p.rebootButton, p.upgradeButton, p.factoryResetButton}) {
      if (Enabled(id) != enabled) return false;
    }
    return true;
  }

  // Stops the status monitor and lets its last cycle end, so that the
  // request log holds nothing but what the page sends from then on.
  void QuietMonitor(int simIndex) {
    page_->StopStatusMonitor();
    QTest::qWait(1500);
    sim().ClearRequests(simIndex);
  }

 private:
  Loopback loopback_;
  std::unique_ptr<Page> page_;
};

}  // namespace zentrel::test
