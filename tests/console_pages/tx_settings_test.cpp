// The Tx setup page's settings against a simulated transmitter: what picking
// a device reads and shows, what Update sends, and the page's activation.
#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "commands/common_commands.h"
#include "commands/tx_commands.h"
#include "console/tx_setup_page.h"
#include "page_bench.h"

using namespace zentrel;
using namespace zentrel::test;
namespace ids = zentrel::ids;

namespace {

using Bench = PageBench<IPTV_Tx_SetupDlg>;

const QList<uint32_t> kTwelveReads = {31, 21, 25, 19, 23, 265, 265, 265, 267, 269, 27, 271};

QList<uint32_t> Then(QList<uint32_t> writes, const QList<uint32_t>& reads) {
  writes.append(reads);
  return writes;
}

// Once `code` has arrived, the device refuses every later request.  The
// answers are delayed so that the switch lands before the next request.
class RefuseAfter {
 public:
  RefuseAfter(sim::Simulator& sim, int index, uint32_t code) : sim_(sim), index_(index) {
    sim::Faults faults;
    faults.delayMs = 400;
    sim_.SetFaults(index_, faults);
    watcher_ = std::thread([this, code, faults]() mutable {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        if (CountIn(sim_.Requests(index_), code) > 0) {
          faults.answerCode = kCodeRefused;
          sim_.SetFaults(index_, faults);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~RefuseAfter() {
    stop_ = true;
    watcher_.join();
    sim_.SetFaults(index_, sim::Faults{});
  }

 private:
  static int CountIn(const std::vector<sim::ReceivedRequest>& requests, uint32_t code) {
    return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                          [code](const auto& r) { return r.code == code; }));
  }
  sim::Simulator& sim_;
  int index_;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

// Picks the first transmitter and waits until its link enables the buttons.
void PickAndWaitForLink(Bench& bench, int item = 0) {
  bench.Pick(item);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
}

}  // namespace

class TxSettingsTest : public QObject {
  Q_OBJECT
 private slots:
  void PickingReadsTwelveSettingsInOrderAndShowsThem();
  void UpdateWithNothingChangedSendsNothing();
  void UpdateSendsOnlyWhatChangedInOrderThenReadsBack();
  void FailingWriteEndsTheUpdateThere();
  void NameChangeRewritesSelectorAndRegistry();
  void NameWriteBackSparesAnotherDevicesRecord();
  void OnlyANameReadFromTheDeviceRenamesItsListEntry();
  void ValuesOutsideTheListsShowItemZeroAndAreSentNext();
  void UpdateAfterFailedReadsWritesOnlyWhatTheOperatorSet();
  void ActivationKeepsAnUnchangedListAndRebuildsAChangedOne();
  void DhcpOnDisablesTheStaticAddressFields();
  void FactoryResetAsksFirstAndNoSendsNothing();
};

// With DHCP on the static address is not what the device uses: its three
// fields are disabled, as read and as the operator toggles the box.
void TxSettingsTest::DhcpOnDisablesTheStaticAddressFields() {
  Bench bench;
  QVERIFY(bench.Start());
  bench.sim().ModifyState(0, [](sim::DeviceState& s) { s.dhcp = 1; });
  const int fields[] = {ids::kTxIpField, ids::kTxNetmaskField, ids::kTxGatewayField};
  for (int id : fields) QVERIFY(bench.Enabled(id));  // nothing loaded: box unchecked
  bench.Pick(0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.Control<QCheckBox>(ids::kTxDhcp)->isChecked(), 5000);
  for (int id : fields) QVERIFY(!bench.Enabled(id));
  bench.Control<QCheckBox>(ids::kTxDhcp)->click();
  for (int id : fields) QVERIFY(bench.Enabled(id));
  bench.Control<QCheckBox>(ids::kTxDhcp)->click();
  for (int id : fields) QVERIFY(!bench.Enabled(id));
}

// Factory Reset asks first, naming the device; No is the default and sends
// nothing; Yes sends the reset.
void TxSettingsTest::FactoryResetAsksFirstAndNoSendsNothing() {
  Bench bench;
  QVERIFY(bench.Start());
  PickAndWaitForLink(bench);
  bench.QuietMonitor(0);
  const auto no = bench.ClickFactoryReset(false);
  QVERIFY(no.shown);
  QCOMPARE(no.text, QStringLiteral("Restore the factory settings of TX-01 (127.0.1.1)? Its network "
                                   "settings may change."));
  QVERIFY(no.noIsDefault);
  QTest::qWait(1500);
  QCOMPARE(CountCode(bench.sim(), 0, 35), 0);
  QCOMPARE(bench.Text(ids::kTxFactoryReset), QStringLiteral("Factory Reset"));

  QVERIFY(bench.ClickFactoryReset(true).shown);
  QTRY_COMPARE_WITH_TIMEOUT(CountCode(bench.sim(), 0, 35), 1, 5000);
}

void TxSettingsTest::PickingReadsTwelveSettingsInOrderAndShowsThem() {
  Bench bench;
  QVERIFY(bench.Start());
  bench.sim().ModifyState(0, [](sim::DeviceState& s) {
    s.dhcp = 0;
    s.groupId = 1234;
    s.uartBaudrate = 9600;
    s.bitrate[0] = 12000;
    s.bitrate[1] = 6000;
    s.bitrate[2] = 3000;
    s.streamOutputPath = 2;
    s.fhdDownscale = 1;
    s.hdDownscale = 2;
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::memcpy(s.macAddress, mac, 6);
    const IpSetup ip = {{10, 1, 2, 3}, {255, 255, 0, 0}, {10, 1, 0, 1}};
    s.ipSetup = ip;
  });

  QCOMPARE(bench.Selector()->count(), 1);
  QCOMPARE(bench.Selector()->itemText(0), QStringLiteral("TX-01"));
  QCOMPARE(bench.Selector()->currentIndex(), -1);
  QCOMPARE(bench.Text(ids::kTxNameLabel), QStringLiteral("-----"));
  QVERIFY(bench.ActionButtonsEnabled(false));

  bench.Pick(0);
  const auto requests = PageRequests(bench.sim(), 0);
  QCOMPARE(Codes(requests), kTwelveReads);
  for (size_t i = 0; i < requests.size(); ++i) {
    const QByteArray expected =
        requests[i].code == 265 ? QByteArray(1, char(i - 5)) : QByteArray(1, '\0');
    QCOMPARE(Bytes(requests[i].payload).toHex(), expected.toHex());
  }
  QCOMPARE(bench.page().SelectedIndex(), 0);

  QCOMPARE(bench.Control<QCheckBox>(ids::kTxDhcp)->isChecked(), false);
  QCOMPARE(bench.Text(ids::kTxGroupId), QStringLiteral("1234"));
  QCOMPARE(bench.Text(ids::kTxBaudrate), QStringLiteral("9600"));
  QCOMPARE(bench.Text(ids::kTxFhdBitrate), QStringLiteral("12000"));
  QCOMPARE(bench.Text(ids::kTxHdBitrate), QStringLiteral("6000"));
  QCOMPARE(bench.Text(ids::kTxSdBitrate), QStringLiteral("3000"));
  QCOMPARE(bench.Text(ids::kTxOutputPath), QStringLiteral("Disable Loopthrough Output"));
  QCOMPARE(bench.Text(ids::kTxFhdDownscale), QStringLiteral("Full HD -> HD"));
  QCOMPARE(bench.Text(ids::kTxHdDownscale), QStringLiteral("HD -> SD"));
  QCOMPARE(bench.Text(ids::kTxIpField), QStringLiteral("10.1.2.3"));
  QCOMPARE(bench.Text(ids::kTxNetmaskField), QStringLiteral("255.255.0.0"));
  QCOMPARE(bench.Text(ids::kTxGatewayField), QStringLiteral("10.1.0.1"));
  QCOMPARE(bench.Text(ids::kTxMac), QStringLiteral("001A2B3C4D5E"));
  QCOMPARE(bench.Text(ids::kTxNameEdit), QStringLiteral("TX-01"));
  QCOMPARE(bench.Text(ids::kTxNameLabel), QStringLiteral("TX-01"));
  QCOMPARE(bench.Text(ids::kTxIpLabel), QStringLiteral("127.0.1.1"));
  QCOMPARE(bench.Text(ids::kTxVersionLabel), QStringLiteral("TX 2.4.1"));
  QCOMPARE(bench.Text(ids::kTxEncoderVersionLabel), QStringLiteral("ENC 1.7.0"));

  // The live status follows, and with the link up the actions open.
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
  QCOMPARE(bench.Text(ids::kTxLanLabel), QStringLiteral("Link Up"));

  // Picking the loaded device again reads nothing.
  bench.sim().ClearRequests(0);
  bench.Pick(0);
  QVERIFY(PageRequests(bench.sim(), 0).empty());
  QCOMPARE(bench.page().SelectedIndex(), 0);
}

void TxSettingsTest::UpdateWithNothingChangedSendsNothing() {
  Bench bench;
  QVERIFY(bench.Start());
  // A name stored by another tool in bytes that are no UTF-8.
  bench.sim().ModifyState(0, [](sim::DeviceState& s) {
    std::memset(s.record.deviceName, 0, 32);
    std::memcpy(s.record.deviceName, "Caf\xe9 \xff", 6);
  });
  PickAndWaitForLink(bench);
  bench.sim().ClearRequests(0);

  bench.Click(ids::kTxUpdate);
  QVERIFY(PageRequests(bench.sim(), 0).empty());
  QVERIFY(bench.Enabled(ids::kTxUpdate));
  QCOMPARE(bench.page().UpdateCount(), 0);
}

void TxSettingsTest::UpdateSendsOnlyWhatChangedInOrderThenReadsBack() {
  Bench bench;
  QVERIFY(bench.Start());
  PickAndWaitForLink(bench);
  bench.sim().ClearRequests(0);

  // Changed in the reverse of the order they are sent in.
  bench.Control<QLineEdit>(ids::kTxMac)->setText(QStringLiteral("0011223344"));
  // (A figure above 65535 is refused now rather than cut to its low 16 bits.)
  bench.Control<QLineEdit>(ids::kTxFhdBitrate)->setText(QStringLiteral("4464"));
  bench.Control<QComboBox>(ids::kTxHdDownscale)->setCurrentIndex(1);
  bench.Control<QLineEdit>(ids::kTxGroupId)->setText(QStringLiteral("4321"));
  bench.Click(ids::kTxUpdate);

  const auto requests = PageRequests(bench.sim(), 0);
  QCOMPARE(Codes(requests), Then({5, 263, 257, 9}, kTwelveReads));
  QCOMPARE(Bytes(requests[0].payload).toHex(), QByteArray("10e1"));          // 4321
  QCOMPARE(Bytes(requests[1].payload).toHex(), QByteArray("0102"));          // HD source to SD
  QCOMPARE(Bytes(requests[2].payload).toHex(), QByteArray("001170"));        // 70000 as 4464
  QCOMPARE(Bytes(requests[3].payload).toHex(), QByteArray("001122334400"));  // ten digits

  // The read-back shows what the device now holds.
  QCOMPARE(bench.Text(ids::kTxFhdBitrate), QStringLiteral("4464"));
  QCOMPARE(bench.Text(ids::kTxMac), QStringLiteral("001122334400"));
  QCOMPARE(bench.page().Settings().groupId.value, uint16_t{4321});
  QCOMPARE(bench.sim().State(0).bitrate[0], uint16_t{4464});
  QVERIFY(bench.Enabled(ids::kTxUpdate));
  QCOMPARE(bench.page().UpdateCount(), 0);
}

void TxSettingsTest::FailingWriteEndsTheUpdateThere() {
  Bench bench;
  QVERIFY(bench.Start());
  PickAndWaitForLink(bench);
  const TxSettings before = bench.page().Settings();
  QCOMPARE(before.dhcp.value, 1);
  bench.sim().ClearRequests(0);

  bench.Control<QCheckBox>(ids::kTxDhcp)->setChecked(false);
  bench.Control<QComboBox>(ids::kTxBaudrate)->setCurrentIndex(5);  // 9600
  bench.Control<QLineEdit>(ids::kTxGroupId)->setText(QStringLiteral("77"));
  bench.Control<QLineEdit>(ids::kTxNameEdit)->setText(QStringLiteral("Renamed"));
  {
    RefuseAfter refuse(bench.sim(), 0, 1);  // DHCP goes through, the baud rate is refused
    bench.Click(ids::kTxUpdate);
  }

  QCOMPARE(Codes(PageRequests(bench.sim(), 0)), (QList<uint32_t>{1, 7}));
  // What was sent before the failure stays on the device; the page keeps
  // the old values, so a later Update sends them again.
  QCOMPARE(bench.sim().State(0).dhcp, 0);
  QCOMPARE(bench.sim().State(0).groupId, uint16_t{0});
  QCOMPARE(bench.page().Settings().dhcp.value, 1);
  QCOMPARE(bench.Selector()->itemText(0), QStringLiteral("TX-01"));
  QCOMPARE(bench.Text(ids::kTxGroupId), QStringLiteral("77"));
  QVERIFY(bench.Enabled(ids::kTxUpdate));
  QCOMPARE(bench.page().UpdateCount(), 0);

  bench.sim().ClearRequests(0);
  bench.Click(ids::kTxUpdate);
  QCOMPARE(Codes(PageRequests(bench.sim(), 0)), Then({1, 7, 5, 29}, kTwelveReads));
}

void TxSettingsTest::NameChangeRewritesSelectorAndRegistry() {
  Bench bench;
  QVERIFY(bench.Start());
  PickAndWaitForLink(bench);
  bench.sim().ClearRequests(0);

  bench.Control<QLineEdit>(ids::kTxNameEdit)->setText(QStringLiteral("Studio Left"));
  bench.Click(ids::kTxUpdate);

  const auto requests = PageRequests(bench.sim(), 0);
  QCOMPARE(Codes(requests), Then({29}, kTwelveReads));
  QByteArray name("Studio Left");
  name.append(QByteArray(32 - name.size(), '\0'));
  QCOMPARE(Bytes(requests[0].payload), name);

  QCOMPARE(bench.Selector()->count(), 1);
  QCOMPARE(bench.Selector()->itemText(0), QStringLiteral("Studio Left"));
  QCOMPARE(bench.Selector()->currentIndex(), 0);
  QCOMPARE(bench.Text(ids::kTxNameLabel), QStringLiteral("Studio Left"));
  DeviceArray registry{nullptr, 0};
  DeviceInfoGetAll(1, &registry);
  QCOMPARE(registry.count, 1);
  QCOMPARE(QByteArray(reinterpret_cast<const char*>(registry.items[0].deviceName), 32), name);
  DeviceArrayFree(&registry);
  // The page's own list took the name too: a new activation finds no change.
  bench.page().OnKillActive();
  bench.sim().ClearRequests(0);
  bench.page().OnSetActive();
  QCOMPARE(bench.page().SelectedIndex(), 0);
  QVERIFY(PageRequests(bench.sim(), 0).empty());
}

void TxSettingsTest::NameWriteBackSparesAnotherDevicesRecord() {
  Bench bench;
  QVERIFY(bench.Start());
  PickAndWaitForLink(bench);

  // A scan after the page took its list put another device at index 0.
  DeviceArray registry{nullptr, 0};
  DeviceInfoGetAll(1, &registry);
  DeviceInfo other = registry.items[0];
  DeviceArrayFree(&registry);
  std::memcpy(other.deviceName, "OTHER", 6);
  other.deviceIp[3] = 99;
  DeviceInfoUpdate(1, 0, &other);

  bench.Control<QLineEdit>(ids::kTxNameEdit)->setText(QStringLiteral("Studio Right"));
  bench.Click(ids::kTxUpdate);
  QCOMPARE(bench.sim().State(0).record.deviceName[7], uint8_t{'R'});  // the device took it
  QCOMPARE(bench.Selector()->itemText(0), QStringLiteral("Studio Right"));
  DeviceInfoGetAll(1, &registry);
  QCOMPARE(registry.count, 1);
  QVERIFY(std::memcmp(&registry.items[0], &other, sizeof other) == 0);
  DeviceArrayFree(&registry);
}

// The device was renamed behind the page's back.  Its list entry takes the
// new name only when the name read succeeds; a failed read leaves the name
// the list had (an empty record's name would blank it).
void TxSettingsTest::OnlyANameReadFromTheDeviceRenamesItsListEntry() {
  for (const bool refused : {false, true}) {
    Bench bench;
    QVERIFY(bench.Start());
    bench.sim().ModifyState(
        0, [](sim::DeviceState& s) { std::memcpy(s.record.deviceName, "Renamed", 8); });
    if (refused) {
      sim::Faults refuse;
      refuse.answerCode = kCodeRefused;
      bench.sim().SetFaults(0, refuse);
    }
    bench.Pick(0);
    QCOMPARE(Codes(PageRequests(bench.sim(), 0)).mid(0, kTwelveReads.size()), kTwelveReads);
    const QString expected = refused ? QStringLiteral("TX-01") : QStringLiteral("Renamed");
    QCOMPARE(bench.page().Settings().deviceName.read, !refused);
    QCOMPARE(bench.Selector()->count(), 1);
    QCOMPARE(bench.Selector()->itemText(0), expected);
    QCOMPARE(bench.Text(ids::kTxNameLabel), expected);
  }
}

void TxSettingsTest::ValuesOutsideTheListsShowItemZeroAndAreSentNext() {
  Bench bench;
  QVERIFY(bench.Start());
  bench.sim().ModifyState(0, [](sim::DeviceState& s) {
    s.uartBaudrate = 600;
    s.hdDownscale = 0;
    s.streamOutputPath = 7;
  });
  PickAndWaitForLink(bench);
  QCOMPARE(bench.Text(ids::kTxBaudrate), QStringLiteral("115200"));
  QCOMPARE(bench.Text(ids::kTxHdDownscale), QStringLiteral("HD"));
  QCOMPARE(bench.Text(ids::kTxOutputPath), QStringLiteral("Loopthrough and Network Output"));
  bench.sim().ClearRequests(0);

  bench.Click(ids::kTxUpdate);
  const auto requests = PageRequests(bench.sim(), 0);
  QCOMPARE(Codes(requests), Then({261, 7, 263}, kTwelveReads));
  QCOMPARE(Bytes(requests[0].payload).toHex(), QByteArray("00"));
  QCOMPARE(Bytes(requests[1].payload).toHex(), QByteArray("0001c200"));  // 115200
  QCOMPARE(Bytes(requests[2].payload).toHex(), QByteArray("0101"));      // HD source stays HD
}

// The baud rate and downscale reads of a pick fail, so their lists show
// their first items, which are no values of the device's.  An Update writes
// the group ID the operator changed and never those stand-ins; a list the
// operator sets himself is written, even to the item it already showed.
void TxSettingsTest::UpdateAfterFailedReadsWritesOnlyWhatTheOperatorSet() {
  for (const bool baudrateSet : {false, true}) {
    Bench bench;
    QVERIFY(bench.Start());
    bench.sim().ModifyState(0, [](sim::DeviceState& s) {
      s.uartBaudrate = 9600;
      s.fhdDownscale = 2;
      s.hdDownscale = 2;
    });
    sim::Faults refuse;
    refuse.refuseCodes = {kCodeGetUartBaudrate, kCodeTxGetDownscale};
    bench.sim().SetFaults(0, refuse);
    PickAndWaitForLink(bench);
    QVERIFY(!bench.page().Settings().uartBaudrate.read);
    QVERIFY(!bench.page().Settings().hdDownscale.read);
    QVERIFY(bench.page().Settings().groupId.read);
    QCOMPARE(bench.Text(ids::kTxBaudrate), QStringLiteral("115200"));
    QCOMPARE(bench.Text(ids::kTxHdDownscale), QStringLiteral("HD"));
    bench.sim().SetFaults(0, sim::Faults{});
    bench.sim().ClearRequests(0);

    QLineEdit* groupId = bench.Control<QLineEdit>(ids::kTxGroupId);
    groupId->clear();
    QTest::keyClicks(groupId, QStringLiteral("4321"));
    if (baudrateSet) {
      // As the operator picks it: the item the list already showed.
      QComboBox* baudrate = bench.Control<QComboBox>(ids::kTxBaudrate);
      baudrate->setCurrentIndex(0);
      emit baudrate->activated(0);
    }
    bench.Click(ids::kTxUpdate);

    const auto requests = PageRequests(bench.sim(), 0);
    if (baudrateSet) {
      QCOMPARE(Codes(requests), Then({7, 5}, kTwelveReads));
      QCOMPARE(Bytes(requests[0].payload).toHex(), QByteArray("0001c200"));  // 115200
      QCOMPARE(bench.sim().State(0).uartBaudrate, 115200u);
      QCOMPARE(bench.page().StatusText(), QStringLiteral("Updated: UART baud rate, group ID."));
    } else {
      QCOMPARE(Codes(requests), Then({5}, kTwelveReads));
      QCOMPARE(bench.sim().State(0).uartBaudrate, 9600u);
      QCOMPARE(bench.page().StatusText(), QStringLiteral("Updated: group ID."));
    }
    QCOMPARE(bench.sim().State(0).groupId, uint16_t{4321});
    QCOMPARE(bench.sim().State(0).fhdDownscale, 2);
    QCOMPARE(bench.sim().State(0).hdDownscale, 2);
    // Read back, the device's own values are shown, and a second Update has
    // nothing to write.
    QCOMPARE(bench.Text(ids::kTxHdDownscale), QStringLiteral("HD -> SD"));
    bench.sim().ClearRequests(0);
    bench.Click(ids::kTxUpdate);
    QVERIFY(PageRequests(bench.sim(), 0).empty());
  }
}

void TxSettingsTest::ActivationKeepsAnUnchangedListAndRebuildsAChangedOne() {
  Bench bench;
  LoopbackOptions options;
  options.transmitters = 2;
  options.receivers = 0;
  QVERIFY(bench.Start(options));
  QCOMPARE(bench.Selector()->count(), 2);
  PickAndWaitForLink(bench, 1);
  QCOMPARE(bench.Text(ids::kTxIpLabel), QStringLiteral("127.0.1.2"));

  // Leaving stops the monitor; coming back to the same list restarts it
  // for the same device without reading its settings again.
  QVERIFY(bench.page().OnKillActive());
  QCOMPARE(bench.page().MonitorCount(), 0);
  bench.sim().ClearRequests(1);
  bench.page().OnSetActive();
  QCOMPARE(bench.page().SelectedIndex(), 1);
  QCOMPARE(bench.page().MonitorCount(), 1);
  QTRY_VERIFY_WITH_TIMEOUT(CountCode(bench.sim(), 1, 13) > 0, 5000);
  QVERIFY(PageRequests(bench.sim(), 1).empty());
  QCOMPARE(bench.Text(ids::kTxIpLabel), QStringLiteral("127.0.1.2"));

  // A scan that found one device at another address changes the list.
  DeviceArray registry{nullptr, 0};
  DeviceInfoGetAll(1, &registry);
  DeviceInfo moved = registry.items[0];
  moved.deviceIp[3] = 77;
  DeviceInfoUpdate(1, 0, &moved);
  DeviceArrayFree(&registry);
  bench.Control<QLineEdit>(ids::kTxNameEdit)->setText(QStringLiteral("typed"));

  QVERIFY(bench.page().OnKillActive());
  bench.page().OnSetActive();
  QCOMPARE(bench.Selector()->count(), 2);
  QCOMPARE(bench.Selector()->currentIndex(), -1);
  QCOMPARE(bench.page().SelectedIndex(), -1);
  QCOMPARE(bench.page().MonitorCount(), 0);
  for (int id : {ids::kTxNameLabel, ids::kTxIpLabel, ids::kTxLanLabel, ids::kTxLockLabel,
                 ids::kTxHdcpLabel, ids::kTxVersionLabel, ids::kTxEncoderVersionLabel}) {
    QCOMPARE(bench.Text(id), QStringLiteral("-----"));
  }
  for (int id :
       {ids::kTxFhdBitrate, ids::kTxHdBitrate, ids::kTxSdBitrate, ids::kTxGroupId, ids::kTxMac}) {
    QCOMPARE(bench.Text(id), QString());
  }
  QCOMPARE(bench.Text(ids::kTxIpField), QStringLiteral("0.0.0.0"));
  QCOMPARE(bench.Text(ids::kTxBaudrate), QStringLiteral("115200"));
  QCOMPARE(bench.Text(ids::kTxNameEdit), QStringLiteral("typed"));
  QVERIFY(bench.ActionButtonsEnabled(false));

  // With no device picked the actions have nothing to act on.
  bool dialogShown = false;
  QTimer::singleShot(300, [&dialogShown] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      dialogShown = true;
      modal->close();
    }
  });
  bench.sim().ClearRequests(0);
  bench.sim().ClearRequests(1);
  bench.page().OnUpdate();
  bench.page().OnReboot();
  bench.page().OnFactoryReset();
  bench.page().OnFirmwareUpgrade();
  QTest::qWait(1200);
  QVERIFY(!dialogShown);
  QVERIFY(bench.sim().Requests(0).empty());
  QVERIFY(bench.sim().Requests(1).empty());
  QCOMPARE(bench.Text(ids::kTxReboot), QStringLiteral("Reboot"));
}

QTEST_MAIN(TxSettingsTest)
#include "tx_settings_test.moc"
