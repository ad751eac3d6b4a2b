// The Rx setup page's settings against a simulated receiver: what it reads
// and shows, and what its Update sends, where it differs from the Tx page.
#include <QCheckBox>
#include <QtTest>
#include <cstring>

#include "commands/rx_commands.h"
#include "console/rx_setup_page.h"
#include "page_bench.h"

using namespace zentrel;
using namespace zentrel::test;
namespace ids = zentrel::ids;

namespace {

using Bench = PageBench<IPTV_Rx_SetupDlg>;
constexpr int kRx = 1;  // simulator index of the receiver (after one transmitter)

// Request codes in the order the page sends them after a pick. An Update that wrote something is
// followed by the same ten, so the tests compare whole sequences and not just sets.
const QList<uint32_t> kTenReads = {21, 25, 19, 23, 261, 27, 31, 263, 267, 269};

// Takes the writes by value and appends to that copy, so Then({257}, kTenReads) gives eleven
// codes, 257 first, and leaves kTenReads as it was.
QList<uint32_t> Then(QList<uint32_t> writes, const QList<uint32_t>& reads) {
  writes.append(reads);
  return writes;
}

// The change must be made before the pick, because the pick is what reads the settings into the
// page. Open action buttons mean that a monitor poll has found the link up. Returns false if the
// bench does not start or the buttons stay closed for five seconds.
bool StartWith(Bench& bench, const std::function<void(sim::DeviceState&)>& change) {
  if (!bench.Start()) return false;
  bench.sim().ModifyState(kRx, change);
  bench.Pick(0);
  return QTest::qWaitFor([&] { return bench.ActionButtonsEnabled(true); }, 5000);
}

}  // namespace

// Each test starts a bench, sets the simulated receiver's state, picks it so that the page reads
// it, and then checks the controls or the requests an Update produced. Update sends only settings
// whose control differs from the value read, then reads all ten again. Tests that inspect an
// Update quiet the monitor first, so that its polls do not mix with the page's own requests.
class RxSettingsTest : public QObject {
  Q_OBJECT
 private slots:
  void PickingReadsTenSettingsInOrderAndShowsThem();
  void ScreenModes_data();
  void ScreenModes();
  void OsdModeOutsideTheListShowsAutoAndOnlyItIsSent();
  void GroupIdTexts_data();
  void GroupIdTexts();
  void LongNameIsSentAsItsFirst32Bytes();
  void RebuiltListKeepsVersionAndNameEdit();
};

void RxSettingsTest::PickingReadsTenSettingsInOrderAndShowsThem() {
  Bench bench;
  QVERIFY(bench.Start());
  bench.sim().ModifyState(kRx, [](sim::DeviceState& s) {
    s.dhcp = 1;
    s.groupId = 42;
    s.uartBaudrate = 2400;
    s.screenMode = 0;
    s.osdMode = 2;
    const uint8_t mac[6] = {0xAA, 0xBB, 0xCC, 0x01, 0x02, 0x03};
    std::memcpy(s.macAddress, mac, 6);
  });
  // The selector already names the receiver before anything has been picked.
  QCOMPARE(bench.Selector()->itemText(0), QStringLiteral("RX-01"));

  bench.Pick(0);
  // The monitor starts once the ten reads are done and polls the feeding
  // transmitter too; on a slow machine its first poll may already be logged.
  const QList<uint32_t> codes = Codes(PageRequests(bench.sim(), kRx));
  QCOMPARE(codes.mid(0, kTenReads.size()), kTenReads);
  for (qsizetype i = kTenReads.size(); i < codes.size(); ++i) QCOMPARE(codes[i], kCodeRxGetTxIp);
  // The feeding transmitter is read, but only the monitor shows it: showing
  // the settings read leaves its label alone.  (Checked without running
  // events in between, since the monitor started by the pick may show its
  // first poll at any moment.)
  auto* feedingLabel = bench.Control<QLabel>(ids::kRxTxIpLabel);
  // A marker that no address can equal, so a write by ShowSettings would be noticed.
  feedingLabel->setText(QStringLiteral("-----"));
  bench.page().ShowSettings();
  QCOMPARE(feedingLabel->text(), QStringLiteral("-----"));

  QVERIFY(bench.Control<QCheckBox>(ids::kRxDhcp)->isChecked());
  QCOMPARE(bench.Text(ids::kRxGroupId), QStringLiteral("42"));
  QCOMPARE(bench.Text(ids::kRxBaudrate), QStringLiteral("2400"));
  QCOMPARE(bench.Text(ids::kRxScreenMode), QStringLiteral("Screen Off"));
  QCOMPARE(bench.Text(ids::kRxOsdMode), QStringLiteral("Info Display Off Mode"));
  QCOMPARE(bench.Text(ids::kRxMac), QStringLiteral("AABBCC010203"));
  QCOMPARE(bench.Text(ids::kRxIpField), QStringLiteral("127.0.1.2"));
  QCOMPARE(bench.Text(ids::kRxNameEdit), QStringLiteral("RX-01"));
  QCOMPARE(bench.Text(ids::kRxNameLabel), QStringLiteral("RX-01"));
  QCOMPARE(bench.Text(ids::kRxIpLabel), QStringLiteral("127.0.1.2"));
  QCOMPARE(bench.Text(ids::kRxVersionLabel), QStringLiteral("RX 2.4.1"));
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
}

void RxSettingsTest::ScreenModes_data() {
  QTest::addColumn<int>("screenMode");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<QByteArray>("sentByUpdate");  // hex; empty: nothing sent
  QTest::newRow("0 is off") << 0 << "Screen Off" << QByteArray();
  QTest::newRow("1 is on") << 1 << "Screen On" << QByteArray();
  // The list can only say on or off. 5 is shown as on, which stands for 1; since 1 differs from
  // the 5 that was read, Update writes 01.
  QTest::newRow("5 shows on and is sent as 1") << 5 << "Screen On" << QByteArray("01");
}

void RxSettingsTest::ScreenModes() {
  QFETCH(int, screenMode);
  QFETCH(QString, shown);
  QFETCH(QByteArray, sentByUpdate);
  Bench bench;
  QVERIFY(StartWith(bench, [screenMode](sim::DeviceState& s) { s.screenMode = screenMode; }));
  QCOMPARE(bench.Text(ids::kRxScreenMode), shown);
  bench.QuietMonitor(kRx);

  bench.Click(ids::kRxUpdate);
  const auto requests = PageRequests(bench.sim(), kRx);
  if (sentByUpdate.isEmpty()) {
    // With nothing to write, Update skips the ten reads as well.
    QVERIFY(requests.empty());
  } else {
    QCOMPARE(Codes(requests), Then({257}, kTenReads));
    QCOMPARE(Bytes(requests[0].payload).toHex(), sentByUpdate);
  }
}

void RxSettingsTest::OsdModeOutsideTheListShowsAutoAndOnlyItIsSent() {
  Bench bench;
  // 3 has no entry in the list, so the page falls back to Auto, which is 0. That differs from the
  // 3 read, so Update sends 00 although the operator touched nothing, and reading back leaves 0 in
  // the settings.
  QVERIFY(StartWith(bench, [](sim::DeviceState& s) { s.osdMode = 3; }));
  QCOMPARE(bench.Text(ids::kRxOsdMode), QStringLiteral("Info Display Auto Mode"));
  bench.QuietMonitor(kRx);

  bench.Click(ids::kRxUpdate);
  const auto requests = PageRequests(bench.sim(), kRx);
  QCOMPARE(Codes(requests), Then({265}, kTenReads));
  QCOMPARE(Bytes(requests[0].payload).toHex(), QByteArray("00"));
  QCOMPARE(bench.page().Settings().osdMode.value, 0);
}

void RxSettingsTest::GroupIdTexts_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QByteArray>("sent");
  // Leading digits count and the rest is dropped: 12 is 0x000c, sent as two bytes, high byte
  // first. Text without leading digits gives 0.
  QTest::newRow("digits then letters") << "12ab" << QByteArray("000c");
  QTest::newRow("letters only") << "ab" << QByteArray("0000");
  QTest::newRow("empty") << "" << QByteArray("0000");
}

void RxSettingsTest::GroupIdTexts() {
  QFETCH(QString, typed);
  QFETCH(QByteArray, sent);
  Bench bench;
  // 5 differs from the result of every row (12, 0 and 0), so a write is due each time.
  QVERIFY(StartWith(bench, [](sim::DeviceState& s) { s.groupId = 5; }));
  bench.QuietMonitor(kRx);

  auto* edit = bench.Control<QLineEdit>(ids::kRxGroupId);
  edit->clear();
  // Typed key by key because setText would bypass a validator; the comparison below then shows
  // that the letters were accepted.
  QTest::keyClicks(edit, typed);  // any characters may be typed
  QCOMPARE(edit->text(), typed);
  bench.Click(ids::kRxUpdate);
  const auto requests = PageRequests(bench.sim(), kRx);
  QCOMPARE(Codes(requests), Then({5}, kTenReads));
  QCOMPARE(Bytes(requests[0].payload).toHex(), sent);
}

void RxSettingsTest::LongNameIsSentAsItsFirst32Bytes() {
  Bench bench;
  QVERIFY(StartWith(bench, [](sim::DeviceState&) {}));
  bench.QuietMonitor(kRx);

  // 37 characters, and three more make 40. All are Latin-1, so 32 characters are also 32 bytes and
  // the cut falls after "Displ".
  const QString typed = QStringLiteral("Conference Room North Wall Display 01");
  const QString forty = typed + QStringLiteral("abc");
  QCOMPARE(forty.size(), 40);
  bench.Control<QLineEdit>(ids::kRxNameEdit)->setText(forty);
  bench.Click(ids::kRxUpdate);

  const auto requests = PageRequests(bench.sim(), kRx);
  QCOMPARE(Codes(requests), Then({29}, kTenReads));
  QCOMPARE(Bytes(requests[0].payload), forty.left(32).toLatin1());
  // The selector takes the name as typed, while the edit and the label show the 32 characters the
  // device kept.
  QCOMPARE(bench.Selector()->itemText(0), forty);
  QCOMPARE(bench.Text(ids::kRxNameEdit), forty.left(32));
  QCOMPARE(bench.Text(ids::kRxNameLabel), forty.left(32));
}

void RxSettingsTest::RebuiltListKeepsVersionAndNameEdit() {
  Bench bench;
  QVERIFY(StartWith(bench, [](sim::DeviceState&) {}));
  bench.Control<QLineEdit>(ids::kRxNameEdit)->setText(QStringLiteral("half typed"));

  DeviceArray registry{nullptr, 0};
  DeviceInfoGetAll(0, &registry);
  DeviceInfo moved = registry.items[0];
  // Flipping one bit makes the registry entry differ from the one the page holds, so that showing
  // the page again rebuilds the list and drops the selection.
  moved.wordA ^= 1;
  DeviceInfoUpdate(0, 0, &moved);
  DeviceArrayFree(&registry);
  QVERIFY(bench.page().OnKillActive());
  bench.page().OnSetActive();

  // No device is selected now: status labels return to dashes, the lists to fixed entries, and the
  // group and MAC fields to empty. Only the version and the half-typed name survive.
  QCOMPARE(bench.Selector()->currentIndex(), -1);
  QCOMPARE(bench.Text(ids::kRxVersionLabel), QStringLiteral("RX 2.4.1"));
  QCOMPARE(bench.Text(ids::kRxNameEdit), QStringLiteral("half typed"));
  for (int id : {ids::kRxNameLabel, ids::kRxIpLabel, ids::kRxTxIpLabel, ids::kRxLanLabel,
                 ids::kRxLockLabel, ids::kRxHdcpLabel}) {
    QCOMPARE(bench.Text(id), QStringLiteral("-----"));
  }
  QCOMPARE(bench.Text(ids::kRxScreenMode), QStringLiteral("Screen On"));
  QCOMPARE(bench.Text(ids::kRxOsdMode), QStringLiteral("Info Display Auto Mode"));
  QCOMPARE(bench.Text(ids::kRxGroupId), QString());
  QCOMPARE(bench.Text(ids::kRxMac), QString());
  QVERIFY(bench.ActionButtonsEnabled(false));
}

QTEST_MAIN(RxSettingsTest)
#include "rx_settings_test.moc"
